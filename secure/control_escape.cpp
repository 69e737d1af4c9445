// SPDX-License-Identifier: MIT
#include "secure/control_escape.h"

namespace tavo {

size_t EscapeControls(char *text, size_t len, size_t capacity) noexcept {
    // Branch-free, so that the common message without any is one quick
    // vector pass.
    size_t controls = 0;
    for (size_t i = 0; i < len; ++i) {
        controls += IsEscapedControl(static_cast<unsigned char>(text[i])) ? 1 : 0;
    }
    if (controls == 0) {
        return len;
    }
    const size_t escaped = len + 3 * controls;
    if (escaped >= capacity) {
        return kEscapeNoRoom;
    }
    // From the end, so that each byte is read before its place is written.
    text[escaped] = '\0';
    for (size_t in = len, out = escaped; in > 0;) {
        const unsigned char c = static_cast<unsigned char>(text[--in]);
        if (!IsEscapedControl(c)) {
            text[--out] = static_cast<char>(c);
            continue;
        }
        text[--out] = static_cast<char>('0' + (c & 7));
        text[--out] = static_cast<char>('0' + ((c >> 3) & 7));
        text[--out] = static_cast<char>('0' + (c >> 6));
        text[--out] = '#';
    }
    return escaped;
}

}  // namespace tavo
