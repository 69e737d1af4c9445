// SPDX-License-Identifier: MIT
#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <wchar.h>

#include "secure/printf_format.h"
#include "secure/securec.h"

namespace {

using tavo::FormatArg;
using tavo::FormatArgs;
using tavo::FormatMeasure;

// Steps over one argument of the list as the C library reads it.
void SkipArgument(FormatArg type, va_list &args) {
    switch (type) {
        case FormatArg::kLong:
            (void)va_arg(args, long);
            break;
        case FormatArg::kLongLong:
            (void)va_arg(args, long long);
            break;
        case FormatArg::kIntmax:
            (void)va_arg(args, intmax_t);
            break;
        case FormatArg::kSize:
            (void)va_arg(args, size_t);
            break;
        case FormatArg::kPtrdiff:
            (void)va_arg(args, ptrdiff_t);
            break;
        case FormatArg::kWideChar:
            (void)va_arg(args, wint_t);
            break;
        case FormatArg::kDouble:
            (void)va_arg(args, double);
            break;
        case FormatArg::kLongDouble:
            (void)va_arg(args, long double);
            break;
        case FormatArg::kText:
        case FormatArg::kWideText:
        case FormatArg::kPointer:
            (void)va_arg(args, void *);
            break;
        default:  // int and what promotes to it
            (void)va_arg(args, int);
            break;
    }
}

// Whether every width, and every precision of a numeric conversion, leaves
// the output room in destMax bytes: each makes at least that many
// characters, and the C library would spend its time on all of them (a
// width of INT_MAX costs seconds) before the output is found too long.
bool MeasuresFit(const FormatArgs &format, size_t destMax, va_list args) {
    if (static_cast<size_t>(format.longestMeasure) >= destMax || format.measuredBeyond) {
        return false;
    }
    size_t last = 0;
    for (size_t i = 0; i < format.count && i < tavo::kMaxFormatArgs; ++i) {
        if (format.measure[i] != FormatMeasure::kNone) {
            last = i + 1;
        }
    }
    if (last == 0) {
        return true;
    }
    va_list walk;
    va_copy(walk, args);
    bool fits = true;
    for (size_t i = 0; i < last && fits; ++i) {
        if (format.measure[i] == FormatMeasure::kNone) {
            SkipArgument(format.type[i], walk);
            continue;
        }
        const long long value = va_arg(walk, int);
        const long long size =
            format.measure[i] == FormatMeasure::kWidth && value < 0 ? -value : value;
        fits = size < 0 || static_cast<unsigned long long>(size) < destMax;
    }
    va_end(walk);
    return fits;
}

// The format's reading lives in a frame of its own, gone before the C
// library formats: a log call may run on a small thread stack, and the
// formatting is the deepest part of it.
__attribute__((noinline)) bool FormatFits(const char *format, size_t destMax, va_list args) {
    FormatArgs read;
    return tavo::ReadPrintfFormat(format, &read) && MeasuresFit(read, destMax, args);
}

// Formats into dest and reports a failure for output that would not fit in
// destMax with its NUL or would exceed limit characters, and for a format
// that ReadPrintfFormat refuses (a %n, a conversion that is not well
// formed) or whose widths cannot fit, before any argument is formatted. The partial text vsnprintf
// leaves behind is cut at its start so that no caller can mistake it for a result.
int FormatBounded(char *dest, size_t destMax, size_t limit, const char *format, va_list args) {
    if (dest == nullptr || format == nullptr || destMax == 0 || destMax > tavo::kSecureMaxSize) {
        return -1;
    }
    if (!FormatFits(format, destMax, args)) {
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
