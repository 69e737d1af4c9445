// SPDX-License-Identifier: MIT
// The public header compiles as C++ with pedantic warnings as errors, and
// its declarations keep C linkage there.
#include "tavo.h"

#include <type_traits>

static_assert(std::is_standard_layout_v<LogWrapper>);
static_assert(std::is_standard_layout_v<TlvNode>);
static_assert(std::is_convertible_v<decltype(&DefaultLogMsg), LogSinkFunc>);
static_assert(std::is_convertible_v<decltype(&VortanOpFileLog), LogSinkFunc>);

int tavo_header_cxx_anchor() {
    return TAVO_ERR_INVALID;
}
