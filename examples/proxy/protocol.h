// SPDX-License-Identifier: MIT
// What the proxy and its client say to each other, one TLV message each way
// per request, read and written whole with tavo::ReadMessage and
// tavo::WriteMessage.
#pragma once

#include <cstddef>
#include <cstdint>

namespace proxy {

// The requests and replies the two sides exchange, by message tag.
inline constexpr std::uint32_t kLookup = 1;  // "seq" (int), "name" (text)
inline constexpr std::uint32_t kReply = 2;   // "seq", "status" (int), "address" (text) on 0
inline constexpr std::uint32_t kStop = 3;    // "seq"; replied to, then the proxy ends

// No request or reply of theirs comes near this; a peer that announces more
// is refused on its header.
inline constexpr std::size_t kMaxMessage = 64 * 1024;

}  // namespace proxy
