// SPDX-License-Identifier: MIT
// Character tests that do not depend on the locale, for text whose grammar
// is fixed: formats, numbers and the names the library makes.
#pragma once

namespace tavo {

inline bool IsDigit(char c) noexcept {
    return c >= '0' && c <= '9';
}

}  // namespace tavo
