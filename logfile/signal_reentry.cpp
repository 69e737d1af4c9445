// SPDX-License-Identifier: MIT
#include "logfile/signal_reentry.h"

#include <stdarg.h>
#include <string.h>
#include <time.h>

#include <atomic>

#include "log/messages.h"
#include "logfile/lost_lines.h"
#include "secure/securec.h"

namespace tavo {

namespace {

// The log call in progress on this thread. A handler runs on the thread it
// interrupts, so only compiler reordering matters here: signal fences, no
// memory fences.
thread_local LogCallFrame *t_logCall = nullptr;

}  // namespace

void LogCallFrame::Defer(int channel, const char *module, int level, const char *format,
                         va_list args) noexcept {
    int expected = kEmpty;
    if (!state_.compare_exchange_strong(expected, kFilling, std::memory_order_relaxed)) {
        dropped_.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    std::atomic_signal_fence(std::memory_order_seq_cst);
    line_.channel = channel;
    line_.level = level;
    line_.now = time(nullptr);
    const char *name = module != nullptr ? module : "";
    (void)strncpy_s(line_.module, sizeof line_.module, name,
                    strnlen(name, sizeof line_.module - 1));
    va_list copy;
    va_copy(copy, args);
    line_.formatted = vsprintf_s(line_.message, sizeof line_.message, format, copy) > 0;
    va_end(copy);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    state_.store(kFull, std::memory_order_relaxed);
}

LogCallFrame *EnterLogCall(LogCallFrame *frame) noexcept {
    LogCallFrame *outer = t_logCall;
    if (outer != nullptr) {
        return outer;
    }
    t_logCall = frame;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    return nullptr;
}

const HandlerLine *NextHandlerLine(LogCallFrame *frame) noexcept {
    for (;;) {
        if (frame->state_.load(std::memory_order_relaxed) == LogCallFrame::kFull) {
            std::atomic_signal_fence(std::memory_order_seq_cst);
            return &frame->line_;
        }
        // Said while the thread is still inside the call: a handler that
        // interrupts the print (and so the C library's stream) defers too.
        const int dropped = frame->dropped_.exchange(0, std::memory_order_relaxed);
        if (dropped > 0) {
            for (int i = 0; i < dropped; ++i) {
                CountLostLine();
            }
            SayF(
                "Dropped %d line(s) that a signal handler logged while its thread was writing "
                "another.\n",
                dropped);
            continue;
        }
        t_logCall = nullptr;
        std::atomic_signal_fence(std::memory_order_seq_cst);
        // A handler that came after the looks above but before the thread
        // left the call has deferred or dropped its line all the same. One
        // that comes later writes its own.
        if (frame->state_.load(std::memory_order_relaxed) == LogCallFrame::kEmpty &&
            frame->dropped_.load(std::memory_order_relaxed) == 0) {
            return nullptr;
        }
        t_logCall = frame;
        std::atomic_signal_fence(std::memory_order_seq_cst);
    }
}

void ReleaseHandlerLine(LogCallFrame *frame) noexcept {
    std::atomic_signal_fence(std::memory_order_seq_cst);
    frame->state_.store(LogCallFrame::kEmpty, std::memory_order_relaxed);
}

}  // namespace tavo
