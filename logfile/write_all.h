// SPDX-License-Identifier: MIT
// A write of every byte that a signal cannot cut short.
#pragma once

#include <errno.h>
#include <stddef.h>
#include <unistd.h>

namespace tavo {

// Writes the len bytes at data to fd, resuming after EINTR and short
// writes. Returns how many were written: fewer than len only when a write
// failed (errno says why) or wrote nothing.
inline size_t WriteAll(int fd, const char *data, size_t len) noexcept {
    size_t done = 0;
    while (done < len) {
        ssize_t n = write(fd, data + done, len - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        done += static_cast<size_t>(n);
    }
    return done;
}

}  // namespace tavo
