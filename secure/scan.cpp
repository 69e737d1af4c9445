// SPDX-License-Identifier: MIT
#include <ctype.h>
#include <limits.h>
#include <stdint.h>

#include "secure/ascii.h"
#include "secure/securec.h"

namespace {

using tavo::IsDigit;

bool IsSpace(char c) {
    return isspace(static_cast<unsigned char>(c)) != 0;
}

// Reads one decimal int at *text (leading white space, one sign, digits).
// Leading zeros never switch the base. Fails, consuming nothing the caller
// relies on, when no digit follows or the value does not fit an int.
bool ReadInt(const char *&text, int &out) {
    const char *p = text;
    while (IsSpace(*p)) {
        ++p;
    }
    bool negative = false;
    if (*p == '+' || *p == '-') {
        negative = (*p == '-');
        ++p;
    }
    if (!IsDigit(*p)) {
        return false;
    }
    const int64_t limit = negative ? -static_cast<int64_t>(INT_MIN) : INT_MAX;
    int64_t value = 0;
    for (; IsDigit(*p); ++p) {
        value = value * 10 + (*p - '0');
        if (value > limit) {
            return false;
        }
    }
    out = static_cast<int>(negative ? -value : value);
    text = p;
    return true;
}

}  // namespace

extern "C" int sscanf_s(const char *buffer, const char *format, ...) noexcept {
    if (buffer == nullptr || format == nullptr) {
        return -1;
    }
    va_list args;
    va_start(args, format);
    int stored = 0;
    const char *in = buffer;
    for (const char *f = format; *f != '\0'; ++f) {
        if (IsSpace(*f)) {
            while (IsSpace(*in)) {
                ++in;
            }
            continue;
        }
        if (*f == '%' && f[1] == 'd') {
            ++f;
            const char *probe = in;
            while (IsSpace(*probe)) {
                ++probe;
            }
            if (*probe == '\0' && stored == 0) {
                stored = -1;
                break;
            }
            int value = 0;
            if (!ReadInt(in, value)) {
                break;
            }
            *va_arg(args, int *) = value;
            ++stored;
            continue;
        }
        if (*f == '%' && f[1] == '%') {
            ++f;
        } else if (*f == '%') {
            break;  // a conversion this reader does not offer
        }
        if (*in != *f) {
            break;
        }
        ++in;
    }
    va_end(args);
    return stored;
}
