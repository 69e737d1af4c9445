// SPDX-License-Identifier: MIT
#include "log/messages.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>

#include "secure/owned.h"
#include "secure/securec.h"

namespace tavo {

namespace {

thread_local MessageKeeper *t_held = nullptr;
std::atomic<MessageSink> g_sink{nullptr};

// Every message of the library is one short line; the few that quote a
// host's text (a label, a file name) may need more, and get it from the
// heap, outside any lock.
constexpr size_t kShortMessage = 512;

// text is NUL-terminated after its length bytes.
void Write(const char *text, size_t length) noexcept {
    MessageSink sink = g_sink.load(std::memory_order_acquire);
    if (sink != nullptr) {
        sink(text, length);
        return;
    }
    (void)fputs(text, stdout);
}

// The text and its line end under one hold of stdout's lock, as puts does,
// so that another thread's message cannot come in between.
void WriteLine(const char *text) noexcept {
    MessageSink sink = g_sink.load(std::memory_order_acquire);
    if (sink != nullptr) {
        sink(text, strlen(text));
        sink("\n", 1);
        return;
    }
    (void)puts(text);
}

}  // namespace

void SetMessageSink(MessageSink sink) noexcept {
    g_sink.store(sink, std::memory_order_release);
}

MessageKeeper::MessageKeeper(char *text, size_t size, bool prints) noexcept
    : text_(text), size_(size), prints_(prints), outer_(t_held) {
    text_[0] = '\0';
    t_held = this;
}

void MessageKeeper::End() noexcept {
    if (!active_) {
        return;
    }
    active_ = false;
    t_held = outer_;
}

void MessageKeeper::Flush() noexcept {
    if (prints_ && used_ > 0) {
        Write(text_, used_);
        used_ = 0;
        text_[0] = '\0';
    }
}

void MessageKeeper::Keep(const char *text) noexcept {
    size_t len = strlen(text);
    size_t room = size_ - 1 - used_;
    if (len <= room) {
        (void)memcpy_s(text_ + used_, size_ - used_, text, len + 1);
        used_ += len;
        return;
    }
    if (!prints_) {
        (void)memcpy_s(text_ + used_, size_ - used_, text, room);
        used_ += room;
        text_[used_] = '\0';
        truncated_ = true;
        return;
    }
    // Out of room: the order of the messages matters more than the moment
    // they are printed.
    Flush();
    Write(text, len);
}

void Say(const char *text) noexcept {
    MessageKeeper *held = t_held;
    if (held == nullptr) {
        WriteLine(text);
        return;
    }
    held->Keep(text);
    held->Keep("\n");
}

void SayF(const char *format, ...) noexcept {
    va_list args;
    va_start(args, format);
    char text[kShortMessage];
    int n = vsprintf_s(text, sizeof text, format, args);
    va_end(args);
    MessageKeeper *held = t_held;
    if (n > 0) {
        if (held != nullptr) {
            held->Keep(text);
        } else {
            Write(text, static_cast<size_t>(n));
        }
        return;
    }
    // Too long for the stack, which only a message quoting a host's text
    // can be: formatted on the heap instead.
    char *longer = nullptr;
    va_start(args, format);
    n = vasprintf(&longer, format, args);
    va_end(args);
    MallocPtr<char> owned(n >= 0 ? longer : nullptr);
    if (!owned) {
        return;
    }
    if (held != nullptr) {
        held->Keep(owned.get());
    } else {
        Write(owned.get(), static_cast<size_t>(n));
    }
}

}  // namespace tavo
