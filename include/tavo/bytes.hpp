// SPDX-License-Identifier: MIT
// Part of tavo.hpp, which includes it: views of bytes somebody else owns,
// and bytes the library allocated and handed over.
#ifndef TAVO_BYTES_HPP
#define TAVO_BYTES_HPP

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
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

}  // namespace tavo

#endif  // TAVO_BYTES_HPP
