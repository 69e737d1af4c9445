// SPDX-License-Identifier: MIT
// What a fork holds of the log file backend, registered once for the
// process.
//
// A fork while another thread is inside a write would leave the child with
// g_logMutex locked for good, and its first line would wait for ever. The
// forking thread takes every mutex of the writer first, so the child starts
// with no write in progress (no open file, no record lock), empty queues,
// none of the descriptors opened ahead and every mutex free. A fork thus
// waits for the batch being written, a lock wait on another process
// included.
#include <pthread.h>

#include "logfile/group_commit.h"
#include "logfile/log_open.h"
#include "logfile/timestamp.h"
#include "logfile/writer.h"

// Defined beside the fork handlers, so that whatever links the writer links
// them too: a static archive leaves out an object that nothing refers to.
pthread_mutex_t g_logMutex = PTHREAD_MUTEX_INITIALIZER;

namespace tavo {

namespace {

bool g_logMutexHeld = false;
bool g_clockHeld = false;

void HoldMutexesForFork() {
    g_logMutexHeld = pthread_mutex_lock(&g_logMutex) == 0;
    HoldOpensAheadForFork();
    HoldQueuesForFork();
    g_clockHeld = HoldClockForFork();
}

void ReleaseClockAndLog() {
    if (g_clockHeld) {
        ReleaseClockAfterFork();
    }
    if (g_logMutexHeld) {
        (void)pthread_mutex_unlock(&g_logMutex);
    }
    g_logMutexHeld = g_clockHeld = false;
}

void ReleaseMutexesInParent() {
    ReleaseQueuesInParent();
    ReleaseOpensAheadInParent();
    ReleaseClockAndLog();
}

void ReleaseMutexesInChild() {
    ResetQueuesInChild();
    CloseOpensAheadInChild();
    ReleaseClockAndLog();
}

[[maybe_unused]] const int g_forkHandlers =
    pthread_atfork(HoldMutexesForFork, ReleaseMutexesInParent, ReleaseMutexesInChild);

}  // namespace

}  // namespace tavo
