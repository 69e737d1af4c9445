// SPDX-License-Identifier: MIT
// Messages on a stream socket, shared by the proxy and its client: a message
// is read as its 8-byte header, then as many bytes as the header announces,
// never more than a message may hold.
#pragma once

#include <errno.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include <tavo.hpp>

namespace proxy {

// The requests and replies the two sides exchange, by message tag.
inline constexpr std::uint32_t kLookup = 1;  // "seq" (int), "name" (text)
inline constexpr std::uint32_t kReply = 2;   // "seq", "status" (int), "address" (text) on 0
inline constexpr std::uint32_t kStop = 3;    // "seq"; replied to, then the proxy ends

// Moves all size bytes through io (a read or a send), again after a signal;
// false at the end of the stream or on an error.
template <typename Byte, typename Io>
bool Transfer(Byte *data, std::size_t size, Io io) {
    while (size > 0) {
        ssize_t n = io(data, size);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

inline bool ReadFull(int fd, unsigned char *data, std::size_t size) {
    return Transfer(data, size, [fd](unsigned char *p, std::size_t n) { return read(fd, p, n); });
}

// MSG_NOSIGNAL: a peer that hung up is an error here, not SIGPIPE.
inline bool WriteFull(int fd, const unsigned char *data, std::size_t size) {
    return Transfer(data, size, [fd](const unsigned char *p, std::size_t n) {
        return send(fd, p, n, MSG_NOSIGNAL);
    });
}

struct Message {
    std::uint32_t tag;
    tavo::List list;
};

// The next message, or nothing at the end of the stream, on an error, or
// for bytes that are no message (the library logs why).
inline std::optional<Message> Receive(int fd) {
    std::vector<unsigned char> bytes(tavo::kHeaderSize);
    if (!ReadFull(fd, bytes.data(), bytes.size())) {
        return std::nullopt;
    }
    tavo::Expected<std::size_t> length = tavo::MessageLength(bytes);
    if (!length) {
        return std::nullopt;
    }
    bytes.resize(*length);
    if (!ReadFull(fd, bytes.data() + tavo::kHeaderSize, *length - tavo::kHeaderSize)) {
        return std::nullopt;
    }
    tavo::Expected<tavo::List> list = tavo::List::Parse(bytes);
    if (!list) {
        return std::nullopt;
    }
    return Message{tavo::TagOf(bytes).value(), std::move(*list)};
}

inline tavo::Result Send(int fd, std::uint32_t tag, const tavo::List &list) {
    tavo::Expected<std::vector<unsigned char>> bytes = list.Serialize(tag);
    if (!bytes) {
        return bytes.result();
    }
    return WriteFull(fd, bytes->data(), bytes->size()) ? tavo::Result()
                                                       : tavo::Result(TAVO_ERR_SHORT_WRITE);
}

}  // namespace proxy
