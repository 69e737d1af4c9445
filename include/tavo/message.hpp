// SPDX-License-Identifier: MIT
// Part of tavo.hpp, which includes it: message headers, and whole
// messages read from and written to a descriptor.
#ifndef TAVO_MESSAGE_HPP
#define TAVO_MESSAGE_HPP

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "tavo.h"
#include "tavo/bytes.hpp"
#include "tavo/limits.hpp"
#include "tavo/list.hpp"
#include "tavo/result.hpp"

namespace tavo {

// The tag of a message, from its first four bytes; any 32-bit value, 111
// included. Fewer than four bytes: 111 as a Result, logged as the C
// interface logs it.
inline Expected<std::uint32_t> TagOf(ByteView message) noexcept {
    const std::uint32_t tag = GetTagFromBuf(message.data(), detail::Count32(message.size()));
    if (message.data() == nullptr || message.size() < 4) {
        return Result(TAVO_ERR_INVALID);
    }
    return tag;
}

// The length of the whole message whose first kHeaderSize bytes are given,
// for reading one message off a stream: read kHeaderSize bytes, then the
// rest up to this length. Refused with 58, logged as the parser logs it,
// when fewer than kHeaderSize bytes are given or the length would be over
// kMaxMessageSize, so that a peer's header never makes a reader wait for or
// allocate more than a message may hold.
inline Expected<std::size_t> MessageLength(ByteView header) noexcept {
    if (header.data() == nullptr || header.size() < kHeaderSize) {
        LogMsg(TAVO_LOG_ERROR, "InBufLen is invalid.");
        return Result(TAVO_ERR_BAD_LENGTH);
    }
    std::uint32_t body = 0;
    std::memcpy(&body, header.data() + 4, sizeof body);
    if (body > kMaxMessageSize - kHeaderSize) {
        LogMsg(TAVO_LOG_ERROR, "InBufLen is invalid.");
        return Result(TAVO_ERR_BAD_LENGTH);
    }
    return kHeaderSize + body;
}

// ---------------------------------------------------------------- streams

// One message read off a stream: its tag and its records.
struct Message {
    std::uint32_t tag = 0;
    List list;
};

namespace detail {

enum class ReadEnd { kFull, kEnd, kFailed };

// Reads size bytes, again after a signal and past short reads. kEnd when
// the stream ends first (*got says after how many), kFailed when a read
// fails (errno says why).
inline ReadEnd ReadFull(int fd, unsigned char *data, std::size_t size, std::size_t *got) noexcept {
    *got = 0;
    while (*got < size) {
        const ssize_t n = ::read(fd, data + *got, size - *got);
        if (n > 0) {
            *got += static_cast<std::size_t>(n);
        } else if (n == 0) {
            return ReadEnd::kEnd;
        } else if (errno != EINTR) {
            return ReadEnd::kFailed;
        }
    }
    return ReadEnd::kFull;
}

// Writes size bytes, again after a signal and past short writes. On a
// socket through send with MSG_NOSIGNAL, so that a peer that hung up is a
// failure (EPIPE) rather than a SIGPIPE that ends the process.
inline bool WriteFull(int fd, const unsigned char *data, std::size_t size) noexcept {
    struct stat st;
    const bool onSocket = ::fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode);
    while (size > 0) {
        const ssize_t n = onSocket ? ::send(fd, data, size, MSG_NOSIGNAL) : ::write(fd, data, size);
        if (n > 0) {
            data += n;
            size -= static_cast<std::size_t>(n);
        } else if (n == 0 || errno != EINTR) {
            return false;
        }
    }
    return true;
}

}  // namespace detail

// Reads the next whole message from fd, a blocking descriptor (a socket, a
// pipe, a file): the header, then as many bytes as it announces. A message
// that would be longer than maxSize (at most kMaxMessageSize) is refused on
// its header, before anything is allocated for it or read of it, so that a
// peer never makes the reader hold or wait for more than it takes. Signals
// and short reads are read past. Failures:
//   14 (TAVO_ERR_END_OF_STREAM) the stream ended where a message would begin:
//      the peer is done;
//   15 (TAVO_ERR_SHORT_READ) a read failed (errno says why), or the stream
//      ended inside a message (errno is then 0);
//   58 the header announces more than maxSize, logged as the parser logs it;
//   71 no memory for the message; and the parser's codes (55, 59...) for
//      bytes that are no message.
// The descriptor is then at an unknown place in the stream: close it.
inline Expected<Message> ReadMessage(int fd, std::size_t maxSize = kMaxMessageSize) noexcept {
    unsigned char header[kHeaderSize];
    std::size_t got = 0;
    switch (detail::ReadFull(fd, header, sizeof header, &got)) {
        case detail::ReadEnd::kFull:
            break;
        case detail::ReadEnd::kEnd:
            if (got == 0) {
                return Result(TAVO_ERR_END_OF_STREAM);
            }
            errno = 0;
            return Result(TAVO_ERR_SHORT_READ);
        case detail::ReadEnd::kFailed:
            return Result(TAVO_ERR_SHORT_READ);
    }
    Expected<std::size_t> length = MessageLength(ByteView(header, sizeof header));
    if (!length) {
        return length.result();
    }
    if (*length > maxSize) {
        LogMsg(TAVO_LOG_ERROR, "InBufLen is invalid.");
        return Result(TAVO_ERR_BAD_LENGTH);
    }
    Buffer bytes(static_cast<unsigned char *>(std::malloc(*length)), *length);
    if (bytes.data() == nullptr) {
        LogMsg(TAVO_LOG_ERROR, "Malloc inBuffer failed.");
        return Result(TAVO_ERR_NOMEM);
    }
    std::memcpy(bytes.data(), header, sizeof header);
    const std::size_t body = *length - sizeof header;
    switch (detail::ReadFull(fd, bytes.data() + sizeof header, body, &got)) {
        case detail::ReadEnd::kFull:
            break;
        case detail::ReadEnd::kEnd:
            errno = 0;
            return Result(TAVO_ERR_SHORT_READ);
        case detail::ReadEnd::kFailed:
            return Result(TAVO_ERR_SHORT_READ);
    }
    Expected<List> list = List::Parse(bytes);
    if (!list) {
        return list.result();
    }
    return Message{TagOf(bytes).value(), std::move(list).value()};
}

// Writes list as one message under tag to fd, a blocking descriptor, whole:
// signals and short writes are written past, and on a socket a peer that
// hung up fails the write instead of raising SIGPIPE. The serialiser's
// codes, or 13 (TAVO_ERR_SHORT_WRITE) when a write fails (errno says why);
// part of the message may then have gone out, so close the descriptor.
inline Result WriteMessage(int fd, std::uint32_t tag, const List &list) noexcept {
    Expected<Buffer> message = list.SerializeToBuffer(tag);
    if (!message) {
        return message.result();
    }
    return detail::WriteFull(fd, message->data(), message->size()) ? Result()
                                                                   : Result(TAVO_ERR_SHORT_WRITE);
}

}  // namespace tavo

#endif  // TAVO_MESSAGE_HPP
