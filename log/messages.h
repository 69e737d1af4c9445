// SPDX-License-Identifier: MIT
// The one way out for the library's messages: every text it prints on
// standard output, its own diagnostics and the console sinks' lines alike,
// goes through Say or SayF. By default that is the stdio stream stdout, so a host
// that points stdout at a stream of its own sees them too; the tool and the
// tests may take them instead with SetMessageSink, without touching
// descriptor 1.
//
// A write keeps its messages while it holds the record lock and prints
// them once the lock is free: standard output may be a pipe that nobody
// reads, and a print that blocks there must not hold every other process's
// lines.
#pragma once

#include <stdarg.h>
#include <stddef.h>

#include "secure/owned.h"

namespace tavo {

// Receives the bytes that would have gone to standard output, in order, in
// pieces that need not end a line. It may be called from any thread that
// logs, and must not call back into the library.
using MessageSink = void (*)(const char *text, size_t length) noexcept;
// Sends every later message to sink; nullptr gives them back to standard
// output. Not for a host: the exported surface has no such hook.
void SetMessageSink(MessageSink sink) noexcept;

// As puts: the text and a line end.
void Say(const char *text) noexcept;
// As printf.
void SayF(const char *format, ...) noexcept __attribute__((format(printf, 1, 2)));

// While one is in place on a thread, that thread's messages are kept in it,
// in order, rather than written out. The two kinds below differ in what
// becomes of them.
class MessageKeeper {
  public:
    MessageKeeper(const MessageKeeper &) = delete;
    MessageKeeper &operator=(const MessageKeeper &) = delete;

  protected:
    // A null buffer is allocated, size bytes, with the first message.
    MessageKeeper(char *buffer, size_t size, bool prints) noexcept;
    ~MessageKeeper() = default;
    // Stops keeping: the thread's messages go where they went before.
    void End() noexcept;
    // Writes out what is kept (only for a keeper that prints).
    void Flush() noexcept;

    char *text_;
    const size_t size_;
    size_t used_ = 0;
    bool truncated_ = false;

  private:
    friend void Say(const char *text) noexcept;
    friend void SayF(const char *format, ...) noexcept;
    // Whether there is a buffer to keep in, allocating it if need be.
    bool Ready() noexcept;
    // Keeps text; when it does not fit, a keeper that prints writes out what
    // it kept and then text, and one that captures keeps what fits.
    void Keep(const char *text) noexcept;
    // Keeps the formatted message in place, or returns false, keeping
    // nothing more, when it does not fit (or there is no memory for it).
    bool KeepFormatted(const char *format, va_list args) noexcept;

    MallocPtr<char> owned_;
    const bool prints_;
    bool active_ = true;
    MessageKeeper *outer_;
};

// Messages held while a record lock is, and printed by Print() or when it
// goes away. Messages that do not fit are not lost: what is kept is printed
// first, then they are. The text is allocated with the first message, not
// held in the frame: a write with nothing to say (nearly all) costs nothing,
// and a thread with a small stack keeps its room.
class HeldMessages : public MessageKeeper {
  public:
    static constexpr size_t kSize = 4096;

    HeldMessages() noexcept : MessageKeeper(nullptr, kSize, true) {}
    ~HeldMessages() { Print(); }

    // Room left, in bytes, for messages yet to come.
    size_t room() const noexcept { return kSize - 1 - used_; }
    // Prints what is kept and stops keeping.
    void Print() noexcept {
        End();
        Flush();
    }
};

// Messages captured into the caller's buffer and never printed, so that a
// step can be tried without a word reaching standard output and its
// messages shown later, or elsewhere. A message that does not fit is cut
// and truncated() says so.
class MessageCapture : public MessageKeeper {
  public:
    MessageCapture(char *buffer, size_t size) noexcept : MessageKeeper(buffer, size, false) {}
    ~MessageCapture() { End(); }

    const char *text() const noexcept { return text_; }
    bool truncated() const noexcept { return truncated_; }
};

}  // namespace tavo
