// SPDX-License-Identifier: MIT
#include <errno.h>
#include <string.h>

#include "secure/securec.h"

// Fills or copies at most destMax bytes and reports failure through the returned errno value.
extern "C" int memset_s(void *dest, size_t destMax, int value, size_t count) noexcept {
    if (dest == nullptr || destMax > tavo::kSecureMaxSize) {
        return EINVAL;
    }
    // An oversized count still fills the whole buffer before the error.
    if (count > destMax) {
        memset(dest, value, destMax);
        return ERANGE;
    }
    memset(dest, value, count);
    return 0;
}

extern "C" int strncpy_s(char *dest, size_t destMax, const char *src, size_t count) noexcept {
    if (dest == nullptr || src == nullptr || destMax == 0 || destMax > tavo::kSecureMaxSize) {
        return EINVAL;
    }
    size_t len = strnlen(src, count);
    // The NUL needs room too: with destMax 4, "abc" fits, while "abcd" is refused and dest keeps
    // its old content.
    if (len >= destMax) {
        return ERANGE;
    }
    memmove(dest, src, len);
    dest[len] = '\0';
    return 0;
}
