// SPDX-License-Identifier: MIT
/* A host that links nothing but the shared library and logs to the console
 * before initialising logging. The operator identity is pinned by giving the
 * process its own getpwuid and ttyname_r, which the library's references
 * reach ahead of the C library's, and an empty login-record file. */
#include <errno.h>
#include <pwd.h>
#include <string.h>
#include <sys/types.h>
#include <tavo.h>
#include <utmp.h>

static char g_name[] = "operator";

struct passwd *getpwuid(uid_t uid) {
    static struct passwd entry;
    (void)uid;
    memset(&entry, 0, sizeof entry);
    entry.pw_name = g_name;
    entry.pw_uid = 1001;
    entry.pw_gid = 1001;
    return &entry;
}

int ttyname_r(int fd, char *buf, size_t len) {
    static const char terminal[] = "/dev/pts/3";
    (void)fd;
    if (len < sizeof terminal) {
        return ERANGE;
    }
    memcpy(buf, terminal, sizeof terminal);
    return 0;
}

int main(void) {
    if (utmpname("/dev/null") != 0) {
        return 2;
    }
    LogMsg(TAVO_LOG_INFO, "Started %d workers", 4);
    LogMsg(TAVO_LOG_DEBUG, "Started %d workers", 4);
    g_logWrapper.logType = TAVO_LOG_TYPE_TESSAR;
    SecLogMsg(TAVO_LOG_ERROR, "Bad request\n");
    g_logWrapper.logType = TAVO_LOG_TYPE_BRINDEL;
    OpLogMsg(TAVO_LOG_WARN, "Entry deleted");
    return 0;
}
