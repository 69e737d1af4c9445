// SPDX-License-Identifier: MIT
#include <stdio.h>

#include "log/log_internal.h"
#include "log/messages.h"
#include "secure/control_escape.h"
#include "secure/securec.h"
#include "tavo.h"

namespace tavo {

void FormatConsoleLog(const char *moduleName, int level, const char *identity, const char *format,
                      va_list args) noexcept {
    const char *levelName = LevelName(level);
    if (levelName == nullptr) {
        return;
    }
    char line[512];
    (void)memset_s(line, sizeof line, 0, sizeof line);
    int header = sprintf_s(line, sizeof line, "[%s] [%s] %s[", moduleName, levelName, identity);
    if (header < 1 || header > 511) {
        return;
    }
    va_list copy;
    va_copy(copy, args);
    int message = vsprintf_s(line + header, sizeof line - header, format, copy);
    va_end(copy);
    // A message that does not fit is dropped whole rather than printed cut
    // short, and one that formats to nothing is dropped as well.
    if (message <= 0) {
        return;
    }
    size_t len = static_cast<size_t>(header) + static_cast<size_t>(message);
    // puts adds the line end; only one of the message's own is taken away.
    if (line[len - 1] == '\n') {
        line[--len] = '\0';
    }
    const size_t escaped = EscapeControls(line + header, len - static_cast<size_t>(header),
                                          sizeof line - static_cast<size_t>(header));
    if (escaped == kEscapeNoRoom) {
        return;
    }
    len = static_cast<size_t>(header) + escaped;
    if (sprintf_s(line + len, sizeof line - len, "%s", "]") <= 0) {
        return;
    }
    Say(line);
}

}  // namespace tavo

extern "C" void DefaultLogMsg(const char *moduleName, int level, const char *format,
                              va_list args) noexcept {
    tavo::FormatConsoleLog(moduleName, level, "", format, args);
}

extern "C" void DefaultOpLogMsg(const char *moduleName, int level, const char *format,
                                va_list args) noexcept {
    tavo::FormatConsoleLog(moduleName, level, tavo::OpLogId(), format, args);
}
