/* A demonstration host: logs on all three channels to the console. */
#include <tavo.h>

int main(void) {
    LogMsg(TAVO_LOG_INFO, "Started %d workers", 4);
    LogMsg(TAVO_LOG_DEBUG, "%s", "not shown at the default level");
    SecLogMsg(TAVO_LOG_ERROR, "Bad request\n");
    OpLogMsg(TAVO_LOG_WARN, "Entry deleted");
    RecordLogString(TAVO_LOG_INFO, "100% done");
    return 0;
}
