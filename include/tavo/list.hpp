// SPDX-License-Identifier: MIT
// Part of tavo.hpp, which includes it: names as the C interface takes
// them, the records of a list and the owning list.
#ifndef TAVO_LIST_HPP
#define TAVO_LIST_HPP

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "tavo.h"
#include "tavo/bytes.hpp"
#include "tavo/limits.hpp"
#include "tavo/result.hpp"

namespace tavo {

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

}  // namespace tavo

#endif  // TAVO_LIST_HPP
