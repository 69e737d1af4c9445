// SPDX-License-Identifier: MIT
// Bounds-checked memory and string functions. Every copy and every formatting
// step of the library goes through them. They are internal: the version script
// keeps them out of the shared library's exports, so a host that brings its
// own implementation of the same names is not disturbed.
//
// Contract relied on by the callers:
// - a copy returns 0 on success and nonzero on failure; a refused copy writes
//   nothing into dest;
// - a formatting call returns the characters written (NUL not counted);
//   output that does not fit with its NUL is a failure (-1), never a
//   truncated success, and an empty output returns 0, which callers count as
//   failure too;
// - a format holding a %n conversion (any flags, width, precision or length
//   modifier; "%%n" is a literal), or a conversion that is not well formed,
//   fails the same way, before any argument is read, so nothing is ever
//   stored through an argument (secure/printf_format.h).
#pragma once

#include <errno.h>
#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>

namespace tavo {
// The largest destination size accepted; anything above it is a negative
// count that was widened to size_t.
inline constexpr size_t kSecureMaxSize = static_cast<size_t>(0x7fffffff);
}  // namespace tavo

extern "C" {

// Copies count bytes; fails when count exceeds destMax or a pointer is null
// (count 0 always succeeds). Overlapping ranges are allowed.
// Defined here so that it inlines: the TLV code makes a hundred or so copies
// per message, many of them of four bytes, and a call for each cost more than
// the copy. Where a compiler keeps a call, the out-of-line copy is as hidden
// as the rest of the library.
inline int memcpy_s(void *dest, size_t destMax, const void *src, size_t count) noexcept {
    if (count == 0) {
        return 0;
    }
    if (dest == nullptr || src == nullptr || destMax > tavo::kSecureMaxSize) {
        return EINVAL;
    }
    if (count > destMax) {
        return ERANGE;
    }
    if (count <= 16) {
        // Every byte is loaded before any is stored, so overlap is fine.
        unsigned char *d = static_cast<unsigned char *>(dest);
        const unsigned char *s = static_cast<const unsigned char *>(src);
        if (count >= 8) {
            uint64_t head, tail;
            memcpy(&head, s, 8);
            memcpy(&tail, s + count - 8, 8);
            memcpy(d, &head, 8);
            memcpy(d + count - 8, &tail, 8);
        } else if (count >= 4) {
            uint32_t head, tail;
            memcpy(&head, s, 4);
            memcpy(&tail, s + count - 4, 4);
            memcpy(d, &head, 4);
            memcpy(d + count - 4, &tail, 4);
        } else {
            unsigned char first = s[0], middle = s[count / 2], last = s[count - 1];
            d[0] = first;
            d[count / 2] = middle;
            d[count - 1] = last;
        }
        return 0;
    }
    memmove(dest, src, count);
    return 0;
}

// Sets count bytes to value; fails (setting destMax bytes) when count exceeds
// destMax. Out of line: it runs once per buffer, and inlined behind a malloc
// the compiler would merge the two into a calloc.
int memset_s(void *dest, size_t destMax, int value, size_t count) noexcept;
// Stores the first count characters of src (fewer where src ends first) and a
// NUL; fails when that text is not shorter than destMax.
int strncpy_s(char *dest, size_t destMax, const char *src, size_t count) noexcept;
int sprintf_s(char *dest, size_t destMax, const char *format, ...) noexcept
    __attribute__((format(printf, 3, 4)));
// As sprintf_s, and also fails when the output is longer than count.
int snprintf_s(char *dest, size_t destMax, size_t count, const char *format, ...) noexcept
    __attribute__((format(printf, 4, 5)));
int vsprintf_s(char *dest, size_t destMax, const char *format, va_list args) noexcept
    __attribute__((format(printf, 3, 0)));
// Only literal characters, white space and %d conversions into int*. Each
// number is read in decimal with an optional sign; one that does not fit an
// int fails its conversion. Returns the fields stored, or -1 for a null text
// or input that ends before the first conversion.
int sscanf_s(const char *buffer, const char *format, ...) noexcept;
}
