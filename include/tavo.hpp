// SPDX-License-Identifier: MIT
//
// libtavo for C++17 and later: owning TLV lists and buffers, typed values
// whose width is checked, records in wire order, messages to and from byte
// vectors and file descriptors, and results that carry their code and its
// text. Everything here is
// inline over the C interface of tavo.h; the library exports nothing more for
// it, and a host links -ltavo as it would from C.
//
// Nothing here throws of its own accord. Functions that hand out a
// std::string or a std::vector allocate through them and so may throw
// std::bad_alloc where exceptions are on; every other failure is a Result.
// The C functions underneath log their failures as they do for C hosts.
#ifndef TAVO_HPP
#define TAVO_HPP

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#if __cplusplus >= 202002L
#include <span>
#endif

#include "tavo.h"

namespace tavo {

// Limits of names, values and messages.
inline constexpr std::size_t kMaxNameLength = TAVO_TLV_MAX_NAME_LEN;  // characters, NUL not counted
inline constexpr std::size_t kMaxValueSize = TAVO_TLV_MAX_VALUE_LEN;  // bytes of one value
inline constexpr std::size_t kMaxMessageSize = TAVO_TLV_MAX_VALUE_LEN;  // bytes of a whole message
inline constexpr std::size_t kHeaderSize = 8;                           // tag and body length
inline constexpr std::uint32_t kMaxTag = TAVO_TLV_MAX_TAG;  // the largest tag a message takes

// The outcome of a call: a code of tavo.h, TAVO_OK for success. True when it
// succeeded, so `if (Result r = list.Set("id", 7); !r) return r;` reads as
// it means.
class [[nodiscard]] Result {
  public:
    constexpr Result() noexcept = default;
    constexpr explicit Result(int code) noexcept : code_(code) {}

    constexpr int code() const noexcept { return code_; }
    constexpr bool ok() const noexcept { return code_ == TAVO_OK; }
    constexpr explicit operator bool() const noexcept { return ok(); }
    // The code's text from TavoResultText; static, never freed.
    const char *text() const noexcept { return TavoResultText(code_); }

    friend constexpr bool operator==(Result a, Result b) noexcept { return a.code_ == b.code_; }
    friend constexpr bool operator!=(Result a, Result b) noexcept { return a.code_ != b.code_; }
    friend constexpr bool operator==(Result a, int code) noexcept { return a.code_ == code; }
    friend constexpr bool operator!=(Result a, int code) noexcept { return a.code_ != code; }
    friend constexpr bool operator==(int code, Result a) noexcept { return a.code_ == code; }
    friend constexpr bool operator!=(int code, Result a) noexcept { return a.code_ != code; }

  private:
    int code_ = TAVO_OK;
};

// A value, or the Result of the failure that gave none. Reading the value of
// a failure is a fault of the caller and aborts the process, rather than
// handing out a value that was never made.
template <typename T>
class [[nodiscard]] Expected {
  public:
    Expected(T value) : value_(std::move(value)) {}
    // A failure. Given TAVO_OK, which names no failure, it holds
    // TAVO_ERR_INVALID, so that ok() and result() always agree.
    Expected(Result failure) noexcept
        : result_(failure.ok() ? Result(TAVO_ERR_INVALID) : failure) {}

    bool ok() const noexcept { return value_.has_value(); }
    explicit operator bool() const noexcept { return ok(); }
    // TAVO_OK with a value, else the failure.
    Result result() const noexcept { return result_; }
    int code() const noexcept { return result_.code(); }

    T &value() & {
        Check();
        return *value_;
    }
    const T &value() const & {
        Check();
        return *value_;
    }
    // From a temporary, the value itself: a reference into the temporary
    // would dangle as soon as the full expression ends, as in
    // for (tavo::Record r : tavo::List::Parse(message).value()).
    T value() && {
        Check();
        return std::move(*value_);
    }
    T &operator*() & { return value(); }
    const T &operator*() const & { return value(); }
    T operator*() && { return std::move(*this).value(); }
    T *operator->() { return &value(); }
    const T *operator->() const { return &value(); }

    template <typename U>
    T value_or(U &&fallback) const & {
        return ok() ? *value_ : static_cast<T>(std::forward<U>(fallback));
    }

  private:
    void Check() const {
        if (!ok()) {
            std::abort();
        }
    }

    std::optional<T> value_;
    Result result_;
};

namespace detail {

template <typename T>
inline constexpr bool kIsByte = std::is_same_v<T, char> || std::is_same_v<T, signed char> ||
                                std::is_same_v<T, unsigned char> || std::is_same_v<T, std::byte>;

// A contiguous range of bytes: std::data and std::size work on it and give
// byte-sized elements. Arrays of char are left out: a string literal would
// bring its NUL along unseen.
template <typename C, typename = void>
inline constexpr bool kIsByteRange = false;
template <typename C>
inline constexpr bool kIsByteRange<C, std::void_t<decltype(std::data(std::declval<const C &>())),
                                                  decltype(std::size(std::declval<const C &>()))>> =
    kIsByte<
        std::remove_cv_t<std::remove_pointer_t<decltype(std::data(std::declval<const C &>()))>>> &&
    !(std::is_array_v<C> && std::is_same_v<std::remove_cv_t<std::remove_extent_t<C>>, char>);

// The C interface counts bytes in 32 bits. A larger count is passed as the
// largest one, which every C function refuses as too long, rather than cut to
// a smaller count it might accept.
inline std::uint32_t Count32(std::size_t size) noexcept {
    return size > UINT32_MAX ? UINT32_MAX : static_cast<std::uint32_t>(size);
}

}  // namespace detail

// A view of bytes somebody else owns: a pointer and a count. It takes a
// pointer with a size, any contiguous range of byte-sized elements
// (std::vector<unsigned char>, std::string, std::string_view, std::array, a
// Buffer, std::span as C++20), and converts to std::span as C++20.
class ByteView {
  public:
    constexpr ByteView() noexcept = default;
    ByteView(const void *data, std::size_t size) noexcept
        : data_(static_cast<const unsigned char *>(data)), size_(size) {}
    template <typename C, typename = std::enable_if_t<detail::kIsByteRange<C>>>
    ByteView(const C &range) noexcept : ByteView(std::data(range), std::size(range)) {}

    const unsigned char *data() const noexcept { return data_; }
    std::size_t size() const noexcept { return size_; }
    bool empty() const noexcept { return size_ == 0; }
    const unsigned char *begin() const noexcept { return data_; }
    const unsigned char *end() const noexcept { return data_ + size_; }
    unsigned char operator[](std::size_t i) const noexcept { return data_[i]; }
    // The bytes as text, for a value that holds text.
    std::string_view text() const noexcept {
        return {reinterpret_cast<const char *>(data_), size_};
    }

#if __cplusplus >= 202002L
    operator std::span<const unsigned char>() const noexcept {
        return {data_, size_};
    }
#endif

  private:
    const unsigned char *data_ = nullptr;
    std::size_t size_ = 0;
};

// Bytes the library allocated and handed over, released with free(). Move
// only: one owner frees them once.
class Buffer {
  public:
    Buffer() noexcept = default;
    // Takes over bytes from malloc, as the C interface hands them out.
    Buffer(unsigned char *adopted, std::size_t size) noexcept : data_(adopted), size_(size) {}
    Buffer(Buffer &&other) noexcept
        : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}
    Buffer &operator=(Buffer &&other) noexcept {
        if (this != &other) {
            std::free(data_);
            data_ = std::exchange(other.data_, nullptr);
            size_ = std::exchange(other.size_, 0);
        }
        return *this;
    }
    Buffer(const Buffer &) = delete;
    Buffer &operator=(const Buffer &) = delete;
    ~Buffer() { std::free(data_); }

    const unsigned char *data() const noexcept { return data_; }
    unsigned char *data() noexcept { return data_; }
    std::size_t size() const noexcept { return size_; }
    bool empty() const noexcept { return size_ == 0; }
    const unsigned char *begin() const noexcept { return data_; }
    const unsigned char *end() const noexcept { return data_ + size_; }
    ByteView view() const noexcept { return {data_, size_}; }
    // Gives the bytes up to the caller, who frees them with free().
    unsigned char *release() noexcept {
        size_ = 0;
        return std::exchange(data_, nullptr);
    }

  private:
    unsigned char *data_ = nullptr;
    std::size_t size_ = 0;
};

// A name as the C interface takes it: NUL-terminated text. Built in place
// from a C string, a std::string or a std::string_view. A view is copied, up
// to one character past the longest name so that the library still refuses
// a longer one; text holding a NUL becomes the empty name, which the library
// refuses too, rather than a shorter name that would find another value.
class Name {
  public:
    Name(const char *text) noexcept : text_(text) {}
    Name(const std::string &text) noexcept : Name(std::string_view(text)) {}
    Name(std::string_view text) noexcept : text_(copy_) {
        if (text.find('\0') != std::string_view::npos) {
            return;
        }
        // An empty view may have no pointer at all; copy_ starts as "".
        if (!text.empty()) {
            std::size_t n = text.size() < kMaxNameLength + 1 ? text.size() : kMaxNameLength + 1;
            std::memcpy(copy_, text.data(), n);
            copy_[n] = '\0';
        }
    }
    Name(const Name &) = delete;
    Name &operator=(const Name &) = delete;

    const char *c_str() const noexcept { return text_; }

  private:
    char copy_[kMaxNameLength + 2] = {};
    const char *text_;
};

// One record of a list, as it stands in the chain: its name without the NUL
// and its value. Both point into the list, valid while it lives.
struct Record {
    std::string_view name;
    ByteView value;
};

namespace detail {

// The scalar kinds of the C interface, by the C++ type that holds one. Only
// these types: a bool, an unsigned 64-bit number or a signed char has no
// kind, and a conversion to one would store a width the reader does not
// expect.
template <typename T>
inline constexpr bool kIsScalar =
    std::is_same_v<T, char> || std::is_same_v<T, short> || std::is_same_v<T, int> ||
    std::is_same_v<T, unsigned> || std::is_same_v<T, long> || std::is_same_v<T, long long> ||
    std::is_same_v<T, float> || std::is_same_v<T, double>;

template <typename T>
inline int SetScalar(T value, const char *name, TlvNode *list) noexcept {
    if constexpr (std::is_same_v<T, char>) {
        return SetChar2Tlv(value, name, list);
    } else if constexpr (std::is_same_v<T, float>) {
        return SetFloat2Tlv(value, name, list);
    } else if constexpr (std::is_same_v<T, double>) {
        return SetDouble2Tlv(value, name, list);
    } else if constexpr (std::is_same_v<T, unsigned>) {
        static_assert(sizeof(T) == 4);
        return SetData2Tlv(&value, sizeof value, name, list);
    } else if constexpr (sizeof(T) == 2) {
        return SetShort2Tlv(value, name, list);
    } else if constexpr (sizeof(T) == 4) {
        return SetInt2Tlv(static_cast<int>(value), name, list);
    } else {
        static_assert(sizeof(T) == 8);
        return SetLong2Tlv(static_cast<std::int64_t>(value), name, list);
    }
}

template <typename T>
inline int GetScalar(T *value, const char *name, const TlvNode *list) noexcept {
    if constexpr (std::is_same_v<T, char>) {
        return GetCharFromTlv(value, name, list);
    } else if constexpr (std::is_same_v<T, float>) {
        return GetFloatFromTlv(value, name, list);
    } else if constexpr (std::is_same_v<T, double>) {
        return GetDoubleFromTlv(value, name, list);
    } else if constexpr (std::is_same_v<T, unsigned>) {
        return GetUint32FromTlv(value, name, list);
    } else if constexpr (sizeof(T) == 2) {
        return GetShortFromTlv(value, name, list);
    } else if constexpr (sizeof(T) == 4) {
        int read = 0;
        int rc = GetIntFromTlv(&read, name, list);
        *value = static_cast<T>(read);
        return rc;
    } else {
        std::int64_t read = 0;
        int rc = GetLongFromTlv(&read, name, list);
        *value = static_cast<T>(read);
        return rc;
    }
}

// The record a getter of the C interface reads: the first in chain order
// whose name is the wanted text, never reading past a record's nameLen.
inline const TlvNode *FindRecord(const TlvNode *list, const char *name) noexcept {
    const std::size_t length = std::strlen(name);
    for (const TlvNode *node = list->next; node != nullptr; node = node->next) {
        if (node->name != nullptr && node->nameLen > length &&
            std::memcmp(node->name, name, length) == 0 && node->name[length] == '\0') {
            return node;
        }
    }
    return nullptr;
}

}  // namespace detail

// An owning TLV list. A new List holds an empty list, or nothing when memory
// ran out (it then tests false, and every call on it is refused as the C
// interface refuses a null list). Move only; a moved-from List holds
// nothing. The list is released with FreeList when the List goes.
class List {
  public:
    List() noexcept : head_(InitTlvBaseList()) {}
    // Takes over a list from the C interface (NULL: nothing).
    explicit List(TlvNode *adopted) noexcept : head_(adopted) {}
    List(List &&other) noexcept : head_(std::exchange(other.head_, nullptr)) {}
    List &operator=(List &&other) noexcept {
        if (this != &other) {
            Free();
            head_ = std::exchange(other.head_, nullptr);
        }
        return *this;
    }
    List(const List &) = delete;
    List &operator=(const List &) = delete;
    ~List() { Free(); }

    explicit operator bool() const noexcept { return head_ != nullptr; }
    // The list head, for the C functions; the List still owns it.
    TlvNode *get() noexcept { return head_; }
    const TlvNode *get() const noexcept { return head_; }
    // Gives the list up to the caller, who releases it with FreeList.
    TlvNode *release() noexcept { return std::exchange(head_, nullptr); }

    // Stores a scalar under a new name: char, short, int, unsigned (32-bit),
    // long or long long (64-bit), float or double, in the host's byte order
    // and at the type's width. 0, 111, 59 (name taken), 71 or 72.
    template <typename T>
    Result Set(const Name &name, T value) noexcept {
        static_assert(detail::kIsScalar<T>,
                      "tavo::List::Set takes the seven kinds of the C interface, by these types "
                      "only: char, short, int, unsigned (32-bit), long or long long (64-bit), "
                      "float, double");
        return Result(detail::SetScalar(value, name.c_str(), head_));
    }
    // Stores a copy of 1 to kMaxValueSize bytes.
    Result SetBytes(const Name &name, ByteView value) noexcept {
        return Result(
            SetData2Tlv(value.data(), detail::Count32(value.size()), name.c_str(), head_));
    }
    // Stores text with a NUL after it, as C hosts and the tavo tool store
    // text, so that the empty text can be stored too.
    Result SetString(const Name &name, std::string_view text) noexcept {
        if (text.size() >= kMaxValueSize) {
            // Refused for its length before a byte is read.
            return Result(
                SetData2Tlv(text.data(), detail::Count32(text.size() + 1), name.c_str(), head_));
        }
        auto *copy = static_cast<char *>(std::malloc(text.size() + 1));
        if (copy == nullptr) {
            LogMsg(TAVO_LOG_ERROR, "Malloc value failed.");
            return Result(TAVO_ERR_NOMEM);
        }
        if (!text.empty()) {
            std::memcpy(copy, text.data(), text.size());
        }
        copy[text.size()] = '\0';
        Result rc = SetBytes(name, ByteView(copy, text.size() + 1));
        std::free(copy);
        return rc;
    }

    // Reads a scalar stored at exactly the type's width. A value of another
    // width is refused with 72 where the C getters would refuse a wider one
    // and fill a narrower one into the low bytes only. Else 111 or 57.
    template <typename T>
    Expected<T> Get(const Name &name) const noexcept {
        static_assert(detail::kIsScalar<T>,
                      "tavo::List::Get takes the seven kinds of the C interface, by these types "
                      "only: char, short, int, unsigned (32-bit), long or long long (64-bit), "
                      "float, double");
        T value{};
        if (int rc = detail::GetScalar(&value, name.c_str(), head_); rc != TAVO_OK) {
            return Result(rc);
        }
        if (detail::FindRecord(head_, name.c_str())->valueLen != sizeof(T)) {
            LogMsg(TAVO_LOG_ERROR, "Failed to copy the %s value.", name.c_str());
            return Result(TAVO_ERR_MEMCPY);
        }
        return value;
    }
    // A copy of the stored bytes. 0, 111, 57, 71 or 72.
    Expected<Buffer> GetBytes(const Name &name) const noexcept {
        unsigned char *copy = nullptr;
        std::uint32_t size = 0;
        if (int rc = GetDataAndLenFromTlv(&copy, &size, name.c_str(), head_); rc != TAVO_OK) {
            return Result(rc);
        }
        return Buffer(copy, size);
    }
    // Text stored with its NUL, without that NUL. A value whose last byte is
    // not a NUL holds no such text and is refused with 72.
    Expected<std::string> GetString(const Name &name) const {
        Expected<Buffer> bytes = GetBytes(name);
        if (!bytes) {
            return bytes.result();
        }
        const ByteView value = bytes->view();
        if (value[value.size() - 1] != '\0') {
            LogMsg(TAVO_LOG_ERROR, "Failed to copy the %s value.", name.c_str());
            return Result(TAVO_ERR_MEMCPY);
        }
        return std::string(value.text().substr(0, value.size() - 1));
    }

    // The records in wire order: the order in which TlvSerialization writes
    // them, newest first. An empty list, and a List holding nothing, have
    // none.
    class Iterator {
      public:
        using iterator_category = std::input_iterator_tag;
        using value_type = Record;
        using difference_type = std::ptrdiff_t;
        using pointer = void;
        using reference = Record;

        Iterator() noexcept = default;
        explicit Iterator(const TlvNode *node) noexcept : node_(node) {}
        Record operator*() const noexcept {
            // Up to the NUL, never past nameLen: a host may have linked
            // records of its own.
            std::size_t length = 0;
            if (node_->name != nullptr) {
                const auto *nul =
                    static_cast<const char *>(std::memchr(node_->name, '\0', node_->nameLen));
                length = nul == nullptr ? node_->nameLen : std::size_t(nul - node_->name);
            }
            return {std::string_view(node_->name, length), ByteView(node_->value, node_->valueLen)};
        }
        Iterator &operator++() noexcept {
            node_ = node_->next;
            return *this;
        }
        Iterator operator++(int) noexcept {
            Iterator before = *this;
            node_ = node_->next;
            return before;
        }
        friend bool operator==(Iterator a, Iterator b) noexcept { return a.node_ == b.node_; }
        friend bool operator!=(Iterator a, Iterator b) noexcept { return a.node_ != b.node_; }

      private:
        const TlvNode *node_ = nullptr;
    };
    Iterator begin() const noexcept { return Iterator(head_ == nullptr ? nullptr : head_->next); }
    Iterator end() const noexcept { return Iterator(); }
    // Walks the chain.
    std::size_t size() const noexcept {
        return static_cast<std::size_t>(std::distance(begin(), end()));
    }
    bool empty() const noexcept { return begin() == end(); }

    // The message under tag 0 to kMaxTag, in a buffer of its own. 0, 111
    // (tag, empty list, size over kMaxMessageSize), 71 or 72.
    Expected<Buffer> SerializeToBuffer(std::uint32_t tag) const noexcept {
        unsigned char *message = nullptr;
        std::uint32_t size = 0;
        if (int rc = TlvSerialization(&message, tag, &size, head_); rc != TAVO_OK) {
            return Result(rc);
        }
        return Buffer(message, size);
    }
    // The same message in a vector.
    Expected<std::vector<unsigned char>> Serialize(std::uint32_t tag) const {
        Expected<Buffer> message = SerializeToBuffer(tag);
        if (!message) {
            return message.result();
        }
        return std::vector<unsigned char>(message->begin(), message->end());
    }

    // Rebuilds a list from a received message; nothing of the input is kept.
    // 0, 111, 58 (length), 72, 51, 55 (a malformed record), 59 (a name
    // given twice) or 71.
    static Expected<List> Parse(ByteView message) noexcept {
        // No bytes are too few bytes, whether or not a pointer comes with
        // them: an empty vector has none.
        static const unsigned char kNothing = 0;
        const unsigned char *bytes = message.empty() ? &kNothing : message.data();
        TlvNode *parsed = nullptr;
        if (int rc = TlvDeserialization(bytes, detail::Count32(message.size()), &parsed);
            rc != TAVO_OK) {
            return Result(rc);
        }
        return List(parsed);
    }

  private:
    void Free() noexcept {
        if (head_ != nullptr) {
            FreeList(&head_);
        }
    }

    TlvNode *head_;
};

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

#endif  // TAVO_HPP
