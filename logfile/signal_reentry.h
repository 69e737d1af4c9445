// SPDX-License-Identifier: MIT
// A log call made by a signal handler while the thread it interrupted is
// inside a log call itself. That thread may hold the writer's mutexes, be
// the channel's writer with a batch half written, or be inside the C
// library's time conversion: the handler's call can take none of that, and
// waiting for it would wait for ever. So the handler's call only formats its
// message into the interrupted call's frame, and the interrupted call writes
// it, as a line of its own, once its own line is done.
#pragma once

#include <stdarg.h>
#include <time.h>

#include <atomic>

namespace tavo {

// What a handler's call leaves for the interrupted one. One per call in
// progress: a second handler line in the same call (or one from a handler
// that interrupted the first handler's) is dropped and counted.
// Not zeroed: a frame of every log call holds one, and only a handler's call
// fills it.
struct HandlerLine {
    int channel;
    int level;
    time_t now;
    bool formatted;  // false: the format was refused or the text too long
    char module[64];
    char message[512];
};

class LogCallFrame {
  public:
    LogCallFrame() = default;
    LogCallFrame(const LogCallFrame &) = delete;
    LogCallFrame &operator=(const LogCallFrame &) = delete;

    // Called by a signal handler's log call: keeps its line, or counts it as
    // dropped. Only formats; takes no lock and prints nothing.
    void Defer(int channel, const char *module, int level, const char *format,
               va_list args) noexcept;

  private:
    friend LogCallFrame *EnterLogCall(LogCallFrame *frame) noexcept;
    friend const HandlerLine *NextHandlerLine(LogCallFrame *frame) noexcept;
    friend void ReleaseHandlerLine(LogCallFrame *frame) noexcept;

    static constexpr int kEmpty = 0;
    static constexpr int kFilling = 1;
    static constexpr int kFull = 2;
    std::atomic<int> state_{kEmpty};
    std::atomic<int> dropped_{0};
    HandlerLine line_;
};

// Makes frame the thread's log call in progress and returns null; or, when
// the thread is inside a log call already (this call comes from a signal
// handler), leaves frame alone and returns that call's frame.
LogCallFrame *EnterLogCall(LogCallFrame *frame) noexcept;

// In the call that frame belongs to, after its own line: the line a handler
// left, which stays valid until ReleaseHandlerLine; or null, and the thread
// is no longer inside a log call (with the message for lines dropped).
const HandlerLine *NextHandlerLine(LogCallFrame *frame) noexcept;
// Frees the frame's place for the next handler line.
void ReleaseHandlerLine(LogCallFrame *frame) noexcept;

}  // namespace tavo
