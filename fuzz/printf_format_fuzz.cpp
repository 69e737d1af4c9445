// SPDX-License-Identifier: MIT
// Reads arbitrary bytes as a printf format, with the library's reader and
// with the C library's own parser (parse_printf_format), and checks that the
// library never lets through a format that the C library reads differently:
// - a format the C library finds a %n in, in any form and behind anything,
//   is refused;
// - so is one in which it finds a conversion character it does not know:
//   every character that is no conversion is registered with it as one
//   whose argument has a type of its own, so that such a conversion shows
//   up in its list of arguments instead of passing in silence;
// - a format the library accepts asks, by the C library's reading, for
//   exactly the arguments the library read from it, type by type.
//
// Input: the bytes are the format, up to the first NUL.
#include <limits.h>
#include <printf.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <string>

#include "secure/printf_format.h"

namespace {

using tavo::FormatArg;

void Check(bool ok) {
    if (!ok) {
        __builtin_trap();
    }
}

// The type the C library's parser lists for a conversion it does not know,
// once registered below; none of its own types has this value.
constexpr int kUnknownConversion = PA_LAST;
// The conversion characters the library accepts, and the two the check
// needs the C library's own reading of.
constexpr char kKnownConversions[] = "diouxXeEfFgGaAcsCSpmn%";

int ArgumentOfUnknown(const struct printf_info *, size_t n, int *argtypes, int *size) {
    if (n > 0) {
        argtypes[0] = kUnknownConversion;
    }
    *size = sizeof(int);
    return 1;
}

int PrintUnknown(FILE *, const struct printf_info *, const void *const *) {
    return -1;  // never called: nothing here formats
}

bool RegisterUnknownConversions() {
    for (int c = 1; c <= UCHAR_MAX; ++c) {
        if (strchr(kKnownConversions, c) == nullptr) {
            Check(register_printf_specifier(c, PrintUnknown, ArgumentOfUnknown) == 0);
        }
    }
    return true;
}

// The integer type of that size, as the C library's parser lists it.
int IntegerOfSize(size_t size) {
    if (size > sizeof(long)) {
        return PA_INT | PA_FLAG_LONG_LONG;
    }
    return size > sizeof(int) ? PA_INT | PA_FLAG_LONG : PA_INT;
}

// Whether the C library lists the argument as the library read it. It lists
// %lc and %ls under the narrow types, which it reads the same way (an int,
// a pointer), and %C and %S under the wide ones.
bool SameType(FormatArg ours, int theirs) {
    switch (ours) {
        case FormatArg::kNone:
            return false;
        case FormatArg::kInt:
            return theirs == PA_INT;
        case FormatArg::kShort:
            return theirs == (PA_INT | PA_FLAG_SHORT);
        case FormatArg::kSignedChar:
        case FormatArg::kChar:
            return theirs == PA_CHAR;
        case FormatArg::kLong:
            return theirs == IntegerOfSize(sizeof(long));
        case FormatArg::kLongLong:
            return theirs == IntegerOfSize(sizeof(long long));
        case FormatArg::kIntmax:
            return theirs == IntegerOfSize(sizeof(intmax_t));
        case FormatArg::kSize:
            return theirs == IntegerOfSize(sizeof(size_t));
        case FormatArg::kPtrdiff:
            return theirs == IntegerOfSize(sizeof(ptrdiff_t));
        case FormatArg::kWideChar:
            return theirs == PA_CHAR || theirs == PA_WCHAR;
        case FormatArg::kDouble:
            return theirs == PA_DOUBLE;
        case FormatArg::kLongDouble:
            return theirs == (PA_DOUBLE | PA_FLAG_LONG_DOUBLE);
        case FormatArg::kText:
            return theirs == PA_STRING;
        case FormatArg::kWideText:
            return theirs == PA_STRING || theirs == PA_WSTRING;
        case FormatArg::kPointer:
            return theirs == PA_POINTER;
    }
    return false;
}

// More than any input of the fuzzing runs can name.
constexpr size_t kListed = 8192;
int g_theirs[kListed];

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const bool registered = RegisterUnknownConversions();
    (void)registered;
    const std::string format(reinterpret_cast<const char *>(data),
                             strnlen(reinterpret_cast<const char *>(data), size));

    tavo::FormatArgs ours;
    const bool accepted = tavo::ReadPrintfFormat(format.c_str(), &ours);

    std::fill(g_theirs, g_theirs + kListed, -1);
    const size_t count = parse_printf_format(format.c_str(), kListed, g_theirs);
    const size_t listed = std::min(count, kListed);
    for (size_t i = 0; i < listed; ++i) {
        if (g_theirs[i] == (PA_INT | PA_FLAG_PTR) || g_theirs[i] == kUnknownConversion) {
            Check(!accepted);
        }
    }
    if (!accepted) {
        return 0;
    }
    Check(count == ours.count);
    for (size_t i = 0; i < std::min(listed, tavo::kMaxFormatArgs); ++i) {
        Check(SameType(ours.type[i], g_theirs[i]));
    }
    return 0;
}
