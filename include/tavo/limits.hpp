// SPDX-License-Identifier: MIT
// Part of tavo.hpp, which includes it: the limits of names, values and
// messages.
#ifndef TAVO_LIMITS_HPP
#define TAVO_LIMITS_HPP

#include <cstddef>
#include <cstdint>

#include "tavo.h"

namespace tavo {

inline constexpr std::size_t kMaxNameLength = TAVO_TLV_MAX_NAME_LEN;  // characters, NUL not counted
inline constexpr std::size_t kMaxValueSize = TAVO_TLV_MAX_VALUE_LEN;  // bytes of one value
inline constexpr std::size_t kMaxMessageSize = TAVO_TLV_MAX_VALUE_LEN;  // bytes of a whole message
inline constexpr std::size_t kHeaderSize = 8;                           // tag and body length
inline constexpr std::uint32_t kMaxTag = TAVO_TLV_MAX_TAG;  // the largest tag a message takes

}  // namespace tavo

#endif  // TAVO_LIMITS_HPP
