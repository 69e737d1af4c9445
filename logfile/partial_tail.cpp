// SPDX-License-Identifier: MIT
#include "logfile/partial_tail.h"

#include <errno.h>
#include <stdint.h>
#include <string.h>
#include <unistd.h>

#include "log/messages.h"
#include "logfile/write_all.h"

namespace tavo {

namespace {

// No line of the writer is longer than this (its line buffer), so the line
// end before a partial line of its is within this many bytes of the end.
constexpr int64_t kLongestLine = 512;

// Asked once, under g_logMutex like every call here.
long g_pageSize = 0;

int64_t PageSize() noexcept {
    if (g_pageSize == 0) {
        g_pageSize = sysconf(_SC_PAGESIZE);
    }
    return g_pageSize > 0 ? g_pageSize : 4096;
}

}  // namespace

int64_t EndPartialTail(int fd, int64_t size) noexcept {
    if (size <= 0 || size % PageSize() != 0) {
        return size;
    }
    char last = '\n';
    if (pread(fd, &last, 1, size - 1) != 1 || last == '\n') {
        return size;
    }
    // Under g_logMutex, like every call here, so not on a thread's stack.
    static char tail[kLongestLine];
    const int64_t from = size > kLongestLine ? size - kLongestLine : 0;
    const ssize_t got = pread(fd, tail, static_cast<size_t>(size - from), from);
    if (got != size - from) {
        return size;
    }
    const void *end = memrchr(tail, '\n', static_cast<size_t>(got));
    if (end != nullptr || from == 0) {
        // Whole lines end at the last line end; a file of one partial line
        // holds none.
        const int64_t whole =
            end != nullptr ? from + (static_cast<const char *>(end) - tail) + 1 : 0;
        if (ftruncate(fd, static_cast<off_t>(whole)) == 0) {
            SayF(
                "Removed the last %lld bytes of the log file: a line that its writer died "
                "while writing.\n",
                static_cast<long long>(size - whole));
            return whole;
        }
        SayF("Failed to remove a line that its writer died while writing. errno = %d\n", errno);
    }
    // Not a line of the writer's, or it could not be cut: ended where it
    // stops, it at least keeps the next line whole.
    if (WriteAll(fd, "\n", 1) != 1) {
        SayF("Failed to end a line that its writer died while writing. errno = %d\n", errno);
        return size;
    }
    Say("Ended a line at the end of the log file that its writer died while writing.");
    return size + 1;
}

}  // namespace tavo
