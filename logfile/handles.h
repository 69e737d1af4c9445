// SPDX-License-Identifier: MIT
// Small owners of what the log file backend opens and copies: a descriptor,
// a directory listing and a working copy of a path.
#pragma once

#include <dirent.h>
#include <stddef.h>
#include <string.h>
#include <unistd.h>

#include <memory>

#include "secure/securec.h"

namespace tavo {

// Working copies of a path hold 4096 characters and the NUL.
inline constexpr size_t kPathBufferSize = 4097;
inline constexpr size_t kMaxPathLength = 4096;

// A zeroed working copy of the first len characters of a path (all of it by
// default), for basename and dirname, which write into what they are given.
// ok is false for a null path or one that does not fit N bytes with its NUL.
template <size_t N = kPathBufferSize>
struct PathCopy {
    char text[N];
    bool ok;
    PathCopy(const char *path, size_t len) noexcept {
        (void)memset_s(text, sizeof text, 0, sizeof text);
        ok = path != nullptr && strncpy_s(text, sizeof text, path, len) == 0;
    }
    explicit PathCopy(const char *path) noexcept
        : PathCopy(path, path != nullptr ? strlen(path) : 0) {}
};

// Closes the descriptor it holds unless released to a caller. Not retried
// on EINTR: the descriptor is gone either way.
class FdGuard {
  public:
    explicit FdGuard(int fd = -1) noexcept : fd_(fd) {}
    ~FdGuard() { reset(); }
    FdGuard(const FdGuard &) = delete;
    FdGuard &operator=(const FdGuard &) = delete;
    int get() const noexcept { return fd_; }
    void reset(int fd = -1) noexcept {
        if (fd_ >= 0) {
            (void)close(fd_);
        }
        fd_ = fd;
    }
    int release() noexcept {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }

  private:
    int fd_;
};

struct DirCloser {
    void operator()(DIR *d) const noexcept { (void)closedir(d); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

}  // namespace tavo
