// SPDX-License-Identifier: MIT
// Control characters of a log message written as '#' and three octal digits.
#pragma once

#include <stddef.h>

namespace tavo {

inline constexpr size_t kEscapeNoRoom = static_cast<size_t>(-1);

// The bytes written as '#' and three octal digits: 0x01 to 0x1F other than
// the tab, and 0x7F.
constexpr bool IsEscapedControl(unsigned char c) noexcept {
    return (c < 0x20 && c != '\t' && c != '\0') || c == 0x7F;
}

// The bytes one byte of a message takes in the line.
constexpr size_t EscapedWidth(unsigned char c) noexcept {
    return IsEscapedControl(c) ? 4 : 1;
}

// Rewrites, in place, every byte 0x01 to 0x1F other than the tab, and 0x7F,
// of the len bytes at text as '#' and its three octal digits (a line end
// becomes "#012"), and ends the text with a NUL. Returns the new length, or
// kEscapeNoRoom, text then unchanged, when the escaped text and its NUL
// would pass capacity bytes. A message from outside could otherwise start a
// line of its own, with a time and level of the sender's choosing, or move
// the cursor of whoever reads the file on a terminal.
size_t EscapeControls(char *text, size_t len, size_t capacity) noexcept;

}  // namespace tavo
