// SPDX-License-Identifier: MIT
// Lines that wait for their channel's writer. A thread whose line is ready
// while another thread of the process writes the same channel queues the
// line and waits; the writing thread takes every queued line of the channel
// into its batch, appends them under one open, one lock, one check and one
// close, and then hands the writing role to the first line still queued and
// tells exactly the threads whose lines it wrote, waking those that sleep
// with one call. A waiting line stays in
// its thread's own frame: nothing is allocated.
#pragma once

#include <limits.h>
#include <stddef.h>
#include <stdint.h>

#include <atomic>

namespace tavo {

// The most lines one batch takes: one writev each.
inline constexpr int kMaxBatchLines = IOV_MAX;

// What one call hands to the file: the finished line, a fixed failure text
// in its place, or nothing when the clock could not be read.
struct LineEntry {
    const char *data = nullptr;  // null: the clock could not be read, nothing to write
    size_t len = 0;
    bool unsupportedLevel = false;
};

// A line in its channel's queue, in its own thread's frame.
struct QueuedLine {
    explicit QueuedLine(const LineEntry &line) noexcept : entry(line) {}
    QueuedLine(const QueuedLine &) = delete;
    QueuedLine &operator=(const QueuedLine &) = delete;

    const LineEntry entry;
    QueuedLine *next = nullptr;
    std::atomic<uint32_t> state{0};
};

// One thread's turn at its channel. The constructor queues the thread's own
// line and waits until another thread has given it its fate or this one is
// to write; the writer then takes its batch, and the destructor ends the
// turn: the lines of the batch that were not reached go back to the head of
// the queue, the writing role passes to the first line still queued, and
// every line written is told so.
class ChannelTurn {
  public:
    ChannelTurn(int channel, QueuedLine *own) noexcept;
    ~ChannelTurn();
    ChannelTurn(const ChannelTurn &) = delete;
    ChannelTurn &operator=(const ChannelTurn &) = delete;

    // This thread writes the channel's queued lines, its own first. False
    // when another thread wrote its line, or when the queue could not be
    // used (nothing was written then).
    bool writes() const noexcept { return writes_; }
    // The queue could not be used: the line was not written.
    bool refused() const noexcept { return refused_; }

    // Raised while the writer waits for a lock (g_logMutex, held by another
    // channel's batch, or another process's record lock): its waiters then
    // sleep at once, since spinning would only burn the CPU that the holder
    // may need.
    std::atomic<bool> *waiting() const noexcept;

    // Up to kMaxBatchLines lines from the head of the queue, the writer's
    // own first, linked through next in queue order; taken once, as late as
    // may be, so that the lines queued meanwhile join. A turn that takes
    // none has lost only its own line: the ones queued behind it try for
    // themselves.
    QueuedLine *TakeBatch() noexcept;
    // The first line of the batch not reached, from which on the lines go
    // back to the queue.
    void Unreached(QueuedLine *rest) noexcept { rest_ = rest; }

  private:
    QueuedLine *Take(int max) noexcept;

    int channel_;
    QueuedLine *own_;
    QueuedLine *rest_ = nullptr;
    bool writes_ = false;
    bool refused_ = false;
    bool taken_ = false;
};

// Fork handlers, run with g_logMutex held. The child starts with empty
// queues and a free queue mutex: the parent's lines are the parent's.
void HoldQueuesForFork() noexcept;
void ReleaseQueuesInParent() noexcept;
void ResetQueuesInChild() noexcept;

}  // namespace tavo
