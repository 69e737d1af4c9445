// SPDX-License-Identifier: MIT
#include "logfile/timestamp.h"

#include <pthread.h>
#include <time.h>

#include "logfile/mutex_guard.h"
#include "secure/securec.h"

namespace tavo {

namespace {

pthread_mutex_t g_clockMutex = PTHREAD_MUTEX_INITIALIZER;

}  // namespace

// The tm fields count years from 1900 and months from 0, so 126 and 0 print as 2026-01; a
// four-digit year needs 20 bytes, NUL included, else -1.
int FormatTimestamp(char *out, size_t size, const struct tm &local, char separator) noexcept {
    return sprintf_s(
        out, size, "%04u-%02u-%02u-%02u%c%02u%c%02u", static_cast<unsigned>(local.tm_year + 1900),
        static_cast<unsigned>(local.tm_mon + 1), static_cast<unsigned>(local.tm_mday),
        static_cast<unsigned>(local.tm_hour), separator, static_cast<unsigned>(local.tm_min),
        separator, static_cast<unsigned>(local.tm_sec));
}

struct tm *LocalTime(const time_t *now, struct tm *local) noexcept {
    // Without the lock the conversion is still right; only a fork at that
    // moment would suffer.
    MutexGuard guard(&g_clockMutex);
    return localtime_r(now, local);
}

bool HoldClockForFork() noexcept {
    return pthread_mutex_lock(&g_clockMutex) == 0;
}

void ReleaseClockAfterFork() noexcept {
    (void)pthread_mutex_unlock(&g_clockMutex);
}

}  // namespace tavo
