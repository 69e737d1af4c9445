// SPDX-License-Identifier: MIT
#include "logfile/group_commit.h"

#include <limits.h>
#include <linux/futex.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>

#include "log/log_internal.h"
#include "logfile/cpu_pause.h"
#include "logfile/mutex_guard.h"

namespace tavo {

namespace {

constexpr uint32_t kQueued = 0;
constexpr uint32_t kSleeping = 1;
constexpr uint32_t kWritten = 2;
constexpr uint32_t kWrite = 3;

// How long a waiter spins before it sleeps, in pause instructions: about
// the length of one batch's hold of the record lock. A sleeping waiter
// costs its writer a wake-up and itself a wait; a spinning one costs only
// its own CPU.
constexpr int kSpins = 4000;

struct ChannelQueue {
    QueuedLine *head = nullptr;
    QueuedLine *tail = nullptr;
    bool writing = false;  // a thread of the process writes this channel
};

// Held only for a few pointer moves; adaptive, so that a thread that meets
// it taken spins briefly instead of sleeping.
pthread_mutex_t g_queueMutex = PTHREAD_ADAPTIVE_MUTEX_INITIALIZER_NP;
ChannelQueue g_queues[kChannelCount];
std::atomic<bool> g_writerWaiting[kChannelCount];
// What the channel's sleeping waiters wait on: a writer that told lines of
// sleeping threads moves it on and wakes them all with one call, instead of
// one call per line. A line not yet told that wakes with them looks at its
// state and sleeps again.
std::atomic<uint32_t> g_wakeRound[kChannelCount];

int Index(int channel) noexcept {
    return channel >= 0 && channel < kChannelCount ? channel : kChannelCount - 1;
}

long Futex(std::atomic<uint32_t> *word, int op, uint32_t value) noexcept {
    return syscall(SYS_futex, reinterpret_cast<uint32_t *>(word), op, value, nullptr, nullptr, 0);
}

// The line's thread may return, and its frame go, the moment it sees the new
// state; nothing of the line is touched after. Whether its thread sleeps,
// so that WakeSleepers must follow.
bool Tell(QueuedLine *line, uint32_t state) noexcept {
    return line->state.exchange(state, std::memory_order_seq_cst) == kSleeping;
}

void WakeSleepers(int channel) noexcept {
    g_wakeRound[channel].fetch_add(1, std::memory_order_seq_cst);
    (void)Futex(&g_wakeRound[channel], FUTEX_WAKE_PRIVATE, INT_MAX);
}

uint32_t Wait(int channel, QueuedLine *line) noexcept {
    for (int i = 0; i < kSpins; ++i) {
        uint32_t state = line->state.load(std::memory_order_acquire);
        if (state != kQueued) {
            return state;
        }
        if (g_writerWaiting[channel].load(std::memory_order_relaxed)) {
            break;
        }
        CpuPause();
    }
    uint32_t expected = kQueued;
    if (!line->state.compare_exchange_strong(expected, kSleeping, std::memory_order_seq_cst)) {
        return expected;
    }
    for (;;) {
        // The round is read before the state: a writer that tells the line
        // after this look has moved the round on, and the wait returns at
        // once.
        const uint32_t round = g_wakeRound[channel].load(std::memory_order_seq_cst);
        uint32_t state = line->state.load(std::memory_order_seq_cst);
        if (state != kSleeping) {
            return state;
        }
        (void)Futex(&g_wakeRound[channel], FUTEX_WAIT_PRIVATE, round);
    }
}

}  // namespace

ChannelTurn::ChannelTurn(int channel, QueuedLine *own) noexcept
    : channel_(Index(channel)), own_(own) {
    ChannelQueue &q = g_queues[channel_];
    own->next = nullptr;
    own->state.store(kQueued, std::memory_order_relaxed);
    {
        MutexGuard guard(&g_queueMutex);
        if (!guard.locked()) {
            refused_ = true;
            return;
        }
        if (q.tail != nullptr) {
            q.tail->next = own;
        } else {
            q.head = own;
        }
        q.tail = own;
        if (!q.writing) {
            q.writing = true;
            g_writerWaiting[channel_].store(false, std::memory_order_relaxed);
            writes_ = true;
            return;
        }
    }
    writes_ = Wait(channel_, own) == kWrite;
}

std::atomic<bool> *ChannelTurn::waiting() const noexcept {
    return &g_writerWaiting[channel_];
}

QueuedLine *ChannelTurn::TakeBatch() noexcept {
    return Take(kMaxBatchLines);
}

QueuedLine *ChannelTurn::Take(int max) noexcept {
    taken_ = true;
    ChannelQueue &q = g_queues[channel_];
    SureMutexGuard guard(&g_queueMutex);
    QueuedLine *first = q.head;
    QueuedLine *last = first;
    for (int n = 1; n < max && last->next != nullptr; ++n) {
        last = last->next;
    }
    q.head = last->next;
    if (q.head == nullptr) {
        q.tail = nullptr;
    }
    last->next = nullptr;
    return first;
}

ChannelTurn::~ChannelTurn() {
    if (!writes_) {
        return;
    }
    if (!taken_) {
        (void)Take(1);
    }
    ChannelQueue &q = g_queues[channel_];
    QueuedLine *next = nullptr;
    {
        SureMutexGuard guard(&g_queueMutex);
        if (rest_ != nullptr) {
            QueuedLine *last = rest_;
            while (last->next != nullptr) {
                last = last->next;
            }
            last->next = q.head;
            if (q.head == nullptr) {
                q.tail = last;
            }
            q.head = rest_;
        }
        next = q.head;
        q.writing = next != nullptr;
        g_writerWaiting[channel_].store(false, std::memory_order_relaxed);
    }
    bool sleepers = next != nullptr && Tell(next, kWrite);
    for (QueuedLine *line = own_->next; line != rest_;) {
        QueuedLine *after = line->next;
        sleepers = Tell(line, kWritten) || sleepers;
        line = after;
    }
    if (sleepers) {
        WakeSleepers(channel_);
    }
}

void HoldQueuesForFork() noexcept {
    while (pthread_mutex_lock(&g_queueMutex) != 0) {
        (void)sched_yield();
    }
}

void ReleaseQueuesInParent() noexcept {
    (void)pthread_mutex_unlock(&g_queueMutex);
}

void ResetQueuesInChild() noexcept {
    for (ChannelQueue &q : g_queues) {
        q = ChannelQueue{};
    }
    for (std::atomic<bool> &waiting : g_writerWaiting) {
        waiting.store(false, std::memory_order_relaxed);
    }
    ReleaseQueuesInParent();
}

}  // namespace tavo
