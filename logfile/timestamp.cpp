// SPDX-License-Identifier: MIT
#include "logfile/timestamp.h"

#include "secure/securec.h"

namespace tavo {

// The tm fields count years from 1900 and months from 0, so 126 and 0 print as 2026-01; a
// four-digit year needs 20 bytes, NUL included, else -1.
int FormatTimestamp(char *out, size_t size, const struct tm &local, char separator) noexcept {
    return sprintf_s(
        out, size, "%04u-%02u-%02u-%02u%c%02u%c%02u", static_cast<unsigned>(local.tm_year + 1900),
        static_cast<unsigned>(local.tm_mon + 1), static_cast<unsigned>(local.tm_mday),
        static_cast<unsigned>(local.tm_hour), separator, static_cast<unsigned>(local.tm_min),
        separator, static_cast<unsigned>(local.tm_sec));
}

}  // namespace tavo
