// SPDX-License-Identifier: MIT
/* Compiled with -std=c99 -pedantic -Werror: the public header must stay
 * valid C99, and the two records hosts touch directly keep their layout. */
#include "tavo.h"

#include <stddef.h>

#define TAVO_STATIC_CHECK(name, cond) typedef char tavo_check_##name[(cond) ? 1 : -1]

TAVO_STATIC_CHECK(level_first, offsetof(LogWrapper, logLevel) == 0);
TAVO_STATIC_CHECK(type_second, offsetof(LogWrapper, logType) == 4);
TAVO_STATIC_CHECK(run_slot, offsetof(LogWrapper, runLogFunc) == 8);
TAVO_STATIC_CHECK(sec_slot, offsetof(LogWrapper, secLogFunc) == 8 + sizeof(LogSinkFunc));
TAVO_STATIC_CHECK(op_slot, offsetof(LogWrapper, opLogFunc) == 8 + 2 * sizeof(LogSinkFunc));
TAVO_STATIC_CHECK(level_width, sizeof(((LogWrapper *)0)->logLevel) == 4);
TAVO_STATIC_CHECK(type_width, sizeof(((LogWrapper *)0)->logType) == 4);

TAVO_STATIC_CHECK(name_len_first, offsetof(TlvNode, nameLen) == 0);
TAVO_STATIC_CHECK(name_len_width, sizeof(((TlvNode *)0)->nameLen) == 4);
TAVO_STATIC_CHECK(name_after_len, offsetof(TlvNode, name) == sizeof(char *));
TAVO_STATIC_CHECK(value_len_third, offsetof(TlvNode, valueLen) == 2 * sizeof(char *));
TAVO_STATIC_CHECK(value_fourth, offsetof(TlvNode, value) == 3 * sizeof(char *));
TAVO_STATIC_CHECK(next_last, offsetof(TlvNode, next) == 4 * sizeof(char *));

TAVO_STATIC_CHECK(max_size_width, sizeof(g_maxLogSize) == 8);
TAVO_STATIC_CHECK(max_num_width, sizeof(g_maxLogFileNum) == 8);

/* Every sink in the header has the sink signature. */
static LogSinkFunc const tavo_sinks[] = {DefaultLogMsg, DefaultOpLogMsg, VortanRunFileLog,
                                         VortanSecFileLog, VortanOpFileLog};

int tavo_header_c99_anchor(void);
int tavo_header_c99_anchor(void) {
    /* Read at run time: an array used only inside sizeof is never emitted,
     * and clang says so. */
    int named = 0;
    size_t i;
    for (i = 0; i < sizeof tavo_sinks / sizeof tavo_sinks[0]; ++i) {
        named += tavo_sinks[i] != NULL;
    }
    /* The inline code texts are C99 too. */
    return named + (TavoResultText(TAVO_ERR_INVALID)[0] != '\0');
}
