#include <stdio.h>
#include <string.h>

#include "secure/ascii.h"
#include "secure/securec.h"

namespace {

using tavo::IsDigit;

// True when format holds a %n conversion, whatever its position, flags,
// width, precision or length modifier. %n stores through its argument, so a
// format that came from outside by mistake could write anywhere; refusing it
// here stops that on every road a format takes, the log lines included.
// The scan reads the grammar loosely (any run of flag, width and precision
// characters, then any run of length modifiers), so a malformed conversion
// that a printf might still read as %n is refused as well. "%%" is a
// literal and skipped whole, so "%%n" is not a conversion.
bool HoldsStoreConversion(const char *format) {
    for (const char *p = strchr(format, '%'); p != nullptr; p = strchr(p, '%')) {
        ++p;
        while (*p != '\0' && strchr("0123456789$*.-+ #'I", *p) != nullptr) {
            ++p;
        }
        while (*p != '\0' && strchr("hlLqjzZt", *p) != nullptr) {
            ++p;
        }
        // The fixed-width modifiers wN and wfN of newer C libraries.
        if (*p == 'w') {
            ++p;
            if (*p == 'f') {
                ++p;
            }
            while (IsDigit(*p)) {
                ++p;
            }
        }
        if (*p == 'n') {
            return true;
        }
        if (*p == '\0') {
            break;
        }
        ++p;  // the conversion character, or the second '%' of "%%"
    }
    return false;
}

// Formats into dest and reports a failure for output that would not fit in
// destMax with its NUL or would exceed limit characters, and for a format
// with a %n conversion, which is refused before any argument is read. The
// partial text vsnprintf leaves behind is cut at its start so that no caller
// can mistake it for a result.
int FormatBounded(char *dest, size_t destMax, size_t limit, const char *format, va_list args) {
    if (dest == nullptr || format == nullptr || destMax == 0 || destMax > tavo::kSecureMaxSize) {
        return -1;
    }
    if (HoldsStoreConversion(format)) {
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
