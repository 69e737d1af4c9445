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

// Formatted on the heap, not in a copy on the stack, for a sink; standard
// output formats as it prints.
void WriteFormatted(const char *format, va_list args) noexcept {
    if (g_sink.load(std::memory_order_acquire) == nullptr) {
        (void)vprintf(format, args);
        return;
    }
    char *text = nullptr;
    int n = vasprintf(&text, format, args);
    MallocPtr<char> owned(n >= 0 ? text : nullptr);
    if (owned) {
        Write(owned.get(), static_cast<size_t>(n));
    }
}

}  // namespace

void SetMessageSink(MessageSink sink) noexcept {
    g_sink.store(sink, std::memory_order_release);
}

MessageKeeper::MessageKeeper(char *buffer, size_t size, bool prints) noexcept
    : text_(buffer), size_(size), prints_(prints), outer_(t_held) {
    if (text_ != nullptr) {
        text_[0] = '\0';
    }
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

bool MessageKeeper::Ready() noexcept {
    if (text_ == nullptr) {
        owned_.reset(static_cast<char *>(malloc(size_)));
        text_ = owned_.get();
        if (text_ != nullptr) {
            text_[0] = '\0';
        }
    }
    return text_ != nullptr;
}

void MessageKeeper::Keep(const char *text) noexcept {
    size_t len = strlen(text);
    size_t room = size_ - 1 - used_;
    if (len <= room && Ready()) {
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
    // Out of room (or of memory): the order of the messages matters more
    // than the moment they are printed.
    Flush();
    Write(text, len);
}

bool MessageKeeper::KeepFormatted(const char *format, va_list args) noexcept {
    if (!Ready()) {
        return false;
    }
    int n = vsprintf_s(text_ + used_, size_ - used_, format, args);
    if (n <= 0) {
        text_[used_] = '\0';
        return false;
    }
    used_ += static_cast<size_t>(n);
    return true;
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
    MessageKeeper *held = t_held;
    if (held == nullptr) {
        va_start(args, format);
        WriteFormatted(format, args);
        va_end(args);
        return;
    }
    // Formatted in place, not in a copy on the stack.
    va_start(args, format);
    const bool kept = held->KeepFormatted(format, args);
    va_end(args);
    if (kept) {
        return;
    }
    if (held->prints_) {
        // Printed as it comes, after what is kept.
        held->Flush();
        va_start(args, format);
        WriteFormatted(format, args);
        va_end(args);
        return;
    }
    // A capture keeps what fits of it.
    char *text = nullptr;
    va_start(args, format);
    int n = vasprintf(&text, format, args);
    va_end(args);
    MallocPtr<char> owned(n >= 0 ? text : nullptr);
    if (owned) {
        held->Keep(owned.get());
    }
}

}  // namespace tavo
