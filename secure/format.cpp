// SPDX-License-Identifier: MIT
#include <stdio.h>
#include <string.h>

#include "secure/printf_format.h"
#include "secure/securec.h"

namespace {

// Formats into dest and reports a failure for output that would not fit in
// destMax with its NUL or would exceed limit characters, and for a format
// that ReadPrintfFormat refuses (a %n, a conversion that is not well
// formed), before any argument is read. The partial text vsnprintf leaves
// behind is cut at its start so that no caller can mistake it for a result.
int FormatBounded(char *dest, size_t destMax, size_t limit, const char *format, va_list args) {
    if (dest == nullptr || format == nullptr || destMax == 0 || destMax > tavo::kSecureMaxSize) {
        return -1;
    }
    if (!tavo::ReadPrintfFormat(format)) {
        dest[0] = '\0';
        return -1;
    }
    int written = vsnprintf(dest, destMax, format, args);
    if (written < 0 || static_cast<size_t>(written) >= destMax ||
        static_cast<size_t>(written) > limit) {
        dest[0] = '\0';
        return -1;
    }
    return written;
}

}  // namespace

extern "C" int vsprintf_s(char *dest, size_t destMax, const char *format, va_list args) noexcept {
    return FormatBounded(dest, destMax, destMax, format, args);
}

extern "C" int sprintf_s(char *dest, size_t destMax, const char *format, ...) noexcept {
    va_list args;
    va_start(args, format);
    int written = FormatBounded(dest, destMax, destMax, format, args);
    va_end(args);
    return written;
}

extern "C" int snprintf_s(char *dest, size_t destMax, size_t count, const char *format,
                          ...) noexcept {
    va_list args;
    va_start(args, format);
    int written = FormatBounded(dest, destMax, count, format, args);
    va_end(args);
    return written;
}
