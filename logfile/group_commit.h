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

#include "logfile/log_open.h"

namespace tavo {

// The most lines one batch takes: one writev each.
inline constexpr int kMaxBatchLines = IOV_MAX;

struct QueuedLine {
    const char *data = nullptr;  // null: the clock could not be read, nothing to write
    size_t len = 0;
    bool unsupportedLevel = false;
    QueuedLine *next = nullptr;
    std::atomic<uint32_t> state{0};
};

enum class Turn {
    kWritten,  // another thread gave the line its fate
    kWrite,    // this thread writes the channel's queued lines, its own first
    kRefused,  // the queue could not be used; nothing was written
};

// Queues line on its channel and waits for its turn.
Turn AwaitTurn(int channel, QueuedLine *line) noexcept;

// Raised while the channel's writer waits for a lock (g_logMutex, held by
// another channel's batch, or another process's record lock): its waiters
// then sleep at once, since spinning would only burn the CPU that the
// holder may need.
std::atomic<bool> *WriterWaiting(int channel) noexcept;

// The writer's first open, made outside g_logMutex. Its descriptor is
// registered until ClaimOpenAhead, under g_logMutex, so that a fork in
// between closes it in the child.
EarlyLogOpen OpenAhead(int channel, const char *path) noexcept;
void ClaimOpenAhead(int channel, bool holdingLogMutex) noexcept;

// Up to max lines from the head of the channel's queue, where the writer's
// own line is, linked through next in queue order.
QueuedLine *TakeBatch(int channel, int max) noexcept;

// Ends the writer's turn: rest (the lines of the batch from rest on, which
// were not reached) goes back to the head of the queue, the writing role
// passes to the first line still queued, and every line of the batch from
// own->next up to rest is told it was written.
void EndTurn(int channel, QueuedLine *own, QueuedLine *rest) noexcept;

// Fork handlers, run with g_logMutex held. The child starts with empty
// queues, free mutexes and none of the descriptors opened ahead: the
// parent's lines are the parent's.
void HoldQueuesForFork() noexcept;
void ReleaseQueuesInParent() noexcept;
void ResetQueuesInChild() noexcept;

}  // namespace tavo
