// SPDX-License-Identifier: MIT
// The messages of the log file backend. A write keeps them while it holds
// the record lock and prints them once the lock is free: standard output
// may be a pipe that nobody reads, and a print that blocks there must not
// hold every other process's lines.
#pragma once

#include <stdarg.h>
#include <stddef.h>

#include "secure/owned.h"

namespace tavo {

// As puts: the text and a line end.
void Say(const char *text) noexcept;
// As printf.
void SayF(const char *format, ...) noexcept __attribute__((format(printf, 1, 2)));

// While one is in place on a thread, that thread's messages are kept in it,
// in order, and printed by Print() or when it goes away. Messages that do
// not fit are not lost: what is kept is printed first, then they are. The
// text is allocated with the first message, not held in the frame: a write
// with nothing to say (nearly all) costs nothing, and a thread with a small
// stack keeps its room.
class HeldMessages {
  public:
    static constexpr size_t kSize = 4096;

    HeldMessages() noexcept;
    ~HeldMessages();
    HeldMessages(const HeldMessages &) = delete;
    HeldMessages &operator=(const HeldMessages &) = delete;

    // Room left, in bytes, for messages yet to come.
    size_t room() const noexcept { return kSize - 1 - used_; }
    // Prints what is kept and stops keeping.
    void Print() noexcept;

  private:
    friend void Say(const char *text) noexcept;
    friend void SayF(const char *format, ...) noexcept;
    // Keeps text, or prints it (after what is kept) when it does not fit.
    void Keep(const char *text) noexcept;
    // Keeps the formatted message, or returns false, keeping nothing more,
    // when it does not fit (or there is no memory for it).
    bool KeepFormatted(const char *format, va_list args) noexcept;
    // Prints what is kept, and keeps on keeping.
    void Flush() noexcept;

    MallocPtr<char> text_;  // kSize bytes once there is something to keep
    size_t used_ = 0;
    bool active_ = true;
    HeldMessages *outer_;
};

}  // namespace tavo
