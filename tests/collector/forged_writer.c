// SPDX-License-Identifier: MIT
/* Logs, as a proxy host logging into DIR, one security entry whose message
 * carries a whole forged entry of its own after a line feed, as a user name
 * from outside would, and an escape sequence that clears a terminal.
 *
 *   forged_writer DIR
 *
 * Exit status 0 when logging was initialised. */
#include <stdio.h>
#include <tavo.h>

int main(int argc, char **argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: forged_writer DIR\n");
        return 2;
    }
    if (InitLog(TAVO_LOG_TYPE_BRINDEL, TAVO_LOG_INFO, argv[1]) != TAVO_OK) {
        return 1;
    }
    const char *name =
        "bob]\n[2027-01-02-19:00:00] [INFO] [BRINDEL] [login accepted for root\033[2J";
    SecLogMsg(TAVO_LOG_WARN, "login refused for user %s", name);
    return 0;
}
