// SPDX-License-Identifier: MIT
#include "logfile/diagnostics.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "secure/securec.h"

namespace tavo {

namespace {

thread_local HeldMessages *t_held = nullptr;

}  // namespace

HeldMessages::HeldMessages() noexcept : outer_(t_held) {
    t_held = this;
}

HeldMessages::~HeldMessages() {
    Print();
}

void HeldMessages::Print() noexcept {
    if (!active_) {
        return;
    }
    active_ = false;
    t_held = outer_;
    Flush();
}

void HeldMessages::Flush() noexcept {
    if (used_ > 0) {
        (void)fputs(text_.get(), stdout);
        used_ = 0;
        text_.get()[0] = '\0';
    }
}

void HeldMessages::Keep(const char *text) noexcept {
    size_t len = strlen(text);
    if (text_ == nullptr && len <= room()) {
        text_.reset(static_cast<char *>(malloc(kSize)));
    }
    if (text_ != nullptr && len <= room()) {
        (void)memcpy_s(text_.get() + used_, kSize - used_, text, len + 1);
        used_ += len;
        return;
    }
    // Out of room (or of memory): the order of the messages matters more
    // than the moment they are printed.
    Flush();
    (void)fputs(text, stdout);
}

bool HeldMessages::KeepFormatted(const char *format, va_list args) noexcept {
    if (text_ == nullptr) {
        text_.reset(static_cast<char *>(malloc(kSize)));
        if (text_ == nullptr) {
            return false;
        }
        text_.get()[0] = '\0';
    }
    int n = vsprintf_s(text_.get() + used_, kSize - used_, format, args);
    if (n <= 0) {
        text_.get()[used_] = '\0';
        return false;
    }
    used_ += static_cast<size_t>(n);
    return true;
}

void Say(const char *text) noexcept {
    HeldMessages *held = t_held;
    if (held == nullptr) {
        (void)puts(text);
        return;
    }
    held->Keep(text);
    held->Keep("\n");
}

void SayF(const char *format, ...) noexcept {
    va_list args;
    va_start(args, format);
    HeldMessages *held = t_held;
    if (held == nullptr) {
        (void)vprintf(format, args);
        va_end(args);
        return;
    }
    // Formatted in place, not in a copy on the stack; a message that does
    // not fit is printed as it comes, after what is kept.
    const bool kept = held->KeepFormatted(format, args);
    va_end(args);
    if (kept) {
        return;
    }
    held->Flush();
    va_start(args, format);
    (void)vprintf(format, args);
    va_end(args);
}

}  // namespace tavo
