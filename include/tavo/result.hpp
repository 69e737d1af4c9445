// SPDX-License-Identifier: MIT
// Part of tavo.hpp, which includes it: the outcome of a call, and a value
// or the failure that gave none.
#ifndef TAVO_RESULT_HPP
#define TAVO_RESULT_HPP

#include <cstdlib>
#include <optional>
#include <type_traits>
#include <utility>

#include "tavo.h"

namespace tavo {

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

}  // namespace tavo

#endif  // TAVO_RESULT_HPP
