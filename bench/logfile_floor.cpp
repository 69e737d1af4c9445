// SPDX-License-Identifier: MIT
#include "logfile_floor.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "logfile_check.h"

namespace tavo::bench {

namespace {

// Each reopen after a lost race costs a full open and lock; a writer that
// keeps losing gives the line up rather than spin.
constexpr int kOpenAttempts = 8;

struct Floor {
    std::string path;
    std::string dir;
    std::string base;
    std::string stem;
    uint64_t maxSize = 0;
    uint64_t keep = 0;
    pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
};

Floor g_floor;

class MutexGuard {
  public:
    explicit MutexGuard(pthread_mutex_t *m) : m_(m), locked_(pthread_mutex_lock(m) == 0) {}
    ~MutexGuard() {
        if (locked_) {
            pthread_mutex_unlock(m_);
        }
    }
    bool locked() const { return locked_; }

  private:
    pthread_mutex_t *m_;
    bool locked_;
};

struct DirCloser {
    void operator()(DIR *d) const { closedir(d); }
};

bool SetLock(int fd, short type) {
    struct flock lock = {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    return fcntl(fd, F_SETLKW, &lock) == 0;
}

// The descriptor of the file at the path, locked. Between our open and our
// lock another process may have rotated the file; writing then would land
// in a read-only rotated file, so the lock is only kept on the file that is
// still at the path.
int OpenLocked() {
    const char *path = g_floor.path.c_str();
    for (int attempt = 0; attempt < kOpenAttempts; ++attempt) {
        struct stat st;
        if (lstat(path, &st) == 0 && !S_ISREG(st.st_mode)) {
            return -1;
        }
        // The design's second look at the path; a careful writer may drop it
        // after an lstat that showed a regular file, the floor keeps it.
        if (stat(path, &st) != 0 && errno != ENOENT) {
            return -1;
        }
        int fd = open(path, O_RDWR | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            return -1;
        }
        if (!SetLock(fd, F_WRLCK)) {
            close(fd);
            return -1;
        }
        struct stat held;
        struct stat named;
        if (fstat(fd, &held) == 0 && stat(path, &named) == 0 && held.st_dev == named.st_dev &&
            held.st_ino == named.st_ino) {
            return fd;
        }
        close(fd);
    }
    return -1;
}

void RemoveExpired() {
    std::unique_ptr<DIR, DirCloser> dir(opendir(g_floor.dir.c_str()));
    if (!dir) {
        return;
    }
    std::vector<std::string> rotated;
    while (dirent *entry = readdir(dir.get())) {
        std::string_view name = entry->d_name;
        if (name.size() > 4 && name.substr(name.size() - 4) == ".log" && name != g_floor.base &&
            name.substr(0, g_floor.stem.size()) == g_floor.stem) {
            rotated.emplace_back(name);
        }
    }
    if (rotated.size() <= g_floor.keep) {
        return;
    }
    std::sort(rotated.begin(), rotated.end());
    for (size_t i = 0; i < rotated.size() - g_floor.keep; ++i) {
        unlinkat(dirfd(dir.get()), rotated[i].c_str(), 0);
    }
}

// Renames the full file to a timestamped read-only name without ever
// replacing another, and leaves fd on a fresh locked file at the path. A
// name already taken in the same second gets a "_NNN" suffix, which sorts
// after the bare name and before the next second's.
bool Rotate(int &fd) {
    time_t now = time(nullptr);
    struct tm tm;
    if (now == static_cast<time_t>(-1) || localtime_r(&now, &tm) == nullptr) {
        return false;
    }
    char stamp[80];
    snprintf(stamp, sizeof stamp, "%04d-%02d-%02d-%02d-%02d-%02d", tm.tm_year + 1900, tm.tm_mon + 1,
             tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    std::string prefix = g_floor.dir + "/" + g_floor.stem + "." + stamp;
    bool renamed = false;
    for (int seq = 0; seq < 1000 && !renamed; ++seq) {
        char suffix[16];
        snprintf(suffix, sizeof suffix, seq == 0 ? ".log" : "_%03d.log", seq);
        std::string target = prefix + suffix;
        if (renameat2(AT_FDCWD, g_floor.path.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) ==
            0) {
            renamed = true;
        } else if (errno != EEXIST) {
            return false;
        }
    }
    if (!renamed) {
        return false;
    }
    fchmod(fd, 0400);
    SetLock(fd, F_UNLCK);
    close(fd);
    fd = OpenLocked();
    if (fd < 0) {
        return false;
    }
    RemoveExpired();
    return true;
}

}  // namespace

bool FloorInit(const char *path, uint64_t maxSize, uint64_t keep) {
    g_floor.path = path;
    size_t slash = g_floor.path.rfind('/');
    if (slash == std::string::npos || g_floor.path.size() - slash <= 5) {
        return false;
    }
    g_floor.dir = g_floor.path.substr(0, slash);
    g_floor.base = g_floor.path.substr(slash + 1);
    g_floor.stem = g_floor.base.substr(0, g_floor.base.size() - 4);
    g_floor.maxSize = maxSize;
    g_floor.keep = keep;
    return true;
}

void FloorLog(int id) {
    char line[512];
    time_t now = time(nullptr);
    struct tm tm;
    if (localtime_r(&now, &tm) == nullptr) {
        return;
    }
    int len = snprintf(line, sizeof line,
                       "[%04d-%02d-%02d-%02d:%02d:%02d%s" TAVO_BENCH_MSG_HEAD
                       "%d" TAVO_BENCH_MSG_TAIL "]\n",
                       tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min,
                       tm.tm_sec, kLinePrefixAfterTime, id);
    if (len <= 0 || static_cast<size_t>(len) >= sizeof line) {
        return;
    }
    MutexGuard guard(&g_floor.mutex);
    if (!guard.locked()) {
        return;
    }
    int fd = OpenLocked();
    if (fd < 0) {
        return;
    }
    off_t size = lseek(fd, 0, SEEK_END);
    if (size >= 0 && static_cast<uint64_t>(size) + static_cast<uint64_t>(len) > g_floor.maxSize &&
        !Rotate(fd)) {
        if (fd >= 0) {
            close(fd);
        }
        return;
    }
    if (size >= 0) {
        (void)!write(fd, line, static_cast<size_t>(len));
    }
    SetLock(fd, F_UNLCK);
    close(fd);
}

}  // namespace tavo::bench
