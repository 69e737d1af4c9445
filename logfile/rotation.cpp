#include "logfile/rotation.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <memory>

#include "logfile/diagnostics.h"
#include "logfile/path_safety.h"
#include "logfile/retention.h"
#include "logfile/rotated_name.h"
#include "logfile/stream_lock.h"
#include "logfile/timestamp.h"
#include "secure/owned.h"
#include "secure/securec.h"
#include "tavo.h"

uint64_t g_maxLogSize = 10485760;

namespace tavo {

namespace {

constexpr int kMaxRenameAttempts = 8;
// How often one line rotates a fresh file that other processes filled before
// this one could lock it.
constexpr int kMaxRotationsPerLine = 4;

// Sequence numbers of one stamp that some entry of the directory already
// holds, whoever made it: consulted only after a name turned out taken.
class TakenSequences {
  public:
    TakenSequences() noexcept
        : bits_(static_cast<unsigned char *>(calloc((kMaxSequence + 8) / 8, 1))) {}
    bool ok() const noexcept { return bits_ != nullptr; }
    void Mark(unsigned seq) noexcept {
        bits_.get()[seq / 8] |= static_cast<unsigned char>(1u << (seq % 8));
    }
    bool Taken(unsigned seq) const noexcept { return (bits_.get()[seq / 8] >> (seq % 8)) & 1u; }

  private:
    MallocPtr<unsigned char> bits_;
};

// The newest of the log's own rotated files in what is left of the listing,
// and, when taken is given, every sequence of stamp that any entry holds.
NameScan ScanRotatedNames(DIR *dir, const char *stem, size_t stemLen, const char *stamp,
                          TakenSequences *taken) noexcept {
    NameScan scan;
    const int dirFd = dirfd(dir);
    while (const struct dirent *entry = readdir(dir)) {
        RotatedTail tail;
        if (!ParseRotatedName(entry->d_name, stem, stemLen, &tail)) {
            continue;
        }
        if (taken != nullptr && strcmp(tail.stamp, stamp) == 0) {
            taken->Mark(tail.sequence);
        }
        // A name that is not the log's own file neither blocks nor steers:
        // another user cannot push the numbering to its end or into the
        // future.
        struct stat st;
        if (IsOwnLogFileAt(dirFd, entry->d_name, &st) &&
            (!scan.found || CompareTails(tail, scan.newest) > 0)) {
            scan.found = true;
            scan.newest = tail;
        }
    }
    return scan;
}

// After a refused name: a fresh listing says which names are taken, and the
// first free place after the newest own file is chosen. Without the memory
// for that, the next sequence is tried.
bool NextFreeTail(DIR *dir, const char *stem, size_t stemLen, const RotatedTail &now,
                  RotatedTail *target) noexcept {
    TakenSequences taken;
    rewinddir(dir);
    NameScan scan =
        ScanRotatedNames(dir, stem, stemLen, target->stamp, taken.ok() ? &taken : nullptr);
    RotatedTail fresh;
    if (!NextTail(now, scan, &fresh)) {
        return false;
    }
    if (strcmp(fresh.stamp, target->stamp) != 0) {
        *target = fresh;
        return true;
    }
    unsigned seq =
        taken.ok() ? fresh.sequence
                   : (target->sequence >= fresh.sequence ? target->sequence + 1 : fresh.sequence);
    while (seq <= kMaxSequence && taken.ok() && taken.Taken(seq)) {
        ++seq;
    }
    if (seq <= kMaxSequence) {
        target->sequence = seq;
        return true;
    }
    target->sequence = 0;
    char next[kStampLength + 1];
    if (!NextStamp(target->stamp, next)) {
        return false;
    }
    return strncpy_s(target->stamp, sizeof target->stamp, next, kStampLength) == 0;
}

// rename(2) would replace a file of the same name; this never does. False
// leaves errno, and EEXIST tells the caller to pick another name.
bool RenameNoReplace(int dirFd, const char *from, const char *to) noexcept {
    if (renameat2(dirFd, from, dirFd, to, RENAME_NOREPLACE) == 0) {
        return true;
    }
    if (errno != EINVAL && errno != ENOSYS) {
        return false;
    }
    // A file system without the flag: a hard link cannot replace either.
    if (linkat(dirFd, from, dirFd, to, 0) != 0) {
        return false;
    }
    if (unlinkat(dirFd, from, 0) != 0) {
        int err = errno;
        (void)unlinkat(dirFd, to, 0);
        errno = err;
        return false;
    }
    return true;
}

// Renames path to the rotated name of its log that sorts after all of the
// log's rotated files, completing name (which holds the path minus ".log"
// and now's ".<stamp>") in place. A name that turns out taken, by anyone,
// is passed over for the next free one. TAVO_OK, TAVO_ERR_STEP (listing or
// rename failed) or TAVO_ERR_FORMAT.
int RenameToRotatedName(const char *path, char *name, size_t nameSize) noexcept {
    PathCopy dirCopy(path);
    PathCopy baseCopy(path);
    if (!dirCopy.ok || !baseCopy.ok) {
        return TAVO_ERR_STEP;
    }
    const char *from = BaseName(baseCopy.text);
    DirHandle dir(opendir(DirName(dirCopy.text)));
    if (dir == nullptr || from == nullptr) {
        return TAVO_ERR_STEP;
    }
    const char *slash = strrchr(name, '/');
    const char *to = slash != nullptr ? slash + 1 : name;
    // name ends in ".<stamp>": the stem is what comes before. A year of
    // five digits has no rotated name that would sort.
    const size_t toLen = strlen(to);
    if (toLen < kStampLength + 1 || to[toLen - kStampLength - 1] != '.') {
        return TAVO_ERR_STEP;
    }
    const size_t stemLen = toLen - kStampLength - 1;
    char *tail = name + strlen(name) - kStampLength;
    const size_t room = nameSize - static_cast<size_t>(tail - name);

    RotatedTail now;
    if (!ParseStamp(tail, now.stamp)) {
        return TAVO_ERR_STEP;
    }
    now.sequence = 0;
    RotatedTail target;
    if (!NextTail(now, ScanRotatedNames(dir.get(), to, stemLen, now.stamp, nullptr), &target)) {
        return TAVO_ERR_STEP;
    }
    for (int attempt = 0; attempt < kMaxRenameAttempts; ++attempt) {
        if (!FormatTail(tail, room, target)) {
            return TAVO_ERR_FORMAT;
        }
        if (RenameNoReplace(dirfd(dir.get()), from, to)) {
            return TAVO_OK;
        }
        if (errno != EEXIST) {
            return TAVO_ERR_STEP;
        }
        // to still begins with the stem; only its tail was rewritten.
        if (!NextFreeTail(dir.get(), to, stemLen, now, &target)) {
            return TAVO_ERR_STEP;
        }
    }
    return TAVO_ERR_STEP;
}

int Append(const char *data, size_t len) noexcept {
    if (g_logFile == nullptr || fwrite(data, 1, len, g_logFile) != len) {
        return TAVO_ERR_SHORT_WRITE;
    }
    return TAVO_OK;
}

}  // namespace

int RotateLogFile(const char *path, Rotated *done) noexcept {
    char name[kPathBufferSize];
    (void)memset_s(name, sizeof name, 0, sizeof name);
    time_t now = time(nullptr);
    if (now == static_cast<time_t>(-1)) {
        Say("Failed to get the time.");
        return TAVO_ERR_STEP;
    }
    // Unlike the line's conversion, this one needs no lock of its own: it
    // runs under g_logMutex, which a fork takes first, so no child is made
    // while the C library's time zone lock is held here.
    struct tm local;
    if (localtime_r(&now, &local) == nullptr) {
        Say("Failed to localtime_r.");
        return TAVO_ERR_STEP;
    }
    size_t len = strlen(path);
    if (len <= kExtensionLength ||
        strncpy_s(name, sizeof name, path, len - kExtensionLength) != 0) {
        Say("Failed to copy.");
        return TAVO_ERR_STRCPY;
    }
    // Behind the stem's '.', which the copy left room for.
    size_t stampAt = len - kExtensionLength + 1;
    name[stampAt - 1] = '.';
    if (FormatTimestamp(name + stampAt, sizeof name - stampAt, local, '-') <= 0) {
        Say("Failed to sprintf.");
        return TAVO_ERR_FORMAT;
    }
    int renamed = RenameToRotatedName(path, name, sizeof name);
    if (renamed == TAVO_ERR_FORMAT) {
        Say("Failed to sprintf.");
        return TAVO_ERR_FORMAT;
    }
    if (renamed != TAVO_OK) {
        Say("Failed to rename.");
        return TAVO_ERR_STEP;
    }
    Rotated unused;
    if (done == nullptr) {
        done = &unused;
    }
    // The rename took this name, so it fits a directory entry.
    const char *slash = strrchr(name, '/');
    const char *rotatedName = slash != nullptr ? slash + 1 : name;
    (void)strncpy_s(done->name, sizeof done->name, rotatedName, strlen(rotatedName));
    // Through the still-open descriptor, so that the mode lands on the file
    // this process rotated, whatever appears at either name meanwhile.
    if (fchmod(LogFileDescriptor(), 0400) != 0) {
        SayF("Failed to modify the file permission. errno = %d\n", errno);
        return TAVO_ERR_LOG_CHMOD;
    }
    if (UnlockLogFile() != TAVO_OK) {
        return TAVO_ERR_LOG_LOCK;
    }
    CloseLogFile(&g_logFile);
    int rc = OpenLockedLogFile(path, &done->freshSize);
    if (rc == kLogFileNotOpened) {
        Say("Create new log file failed.");
        return TAVO_ERR_LOG_CREATE;
    }
    return rc;
}

int WriteLogData(const char *path, const char *data, size_t len, int64_t size) noexcept {
    if (size < 0) {
        return TAVO_ERR_STEP;
    }
    if (static_cast<uint64_t>(size) + len <= g_maxLogSize) {
        return Append(data, len);
    }
    // Between the creation of the fresh file and this process's lock on it,
    // other processes may fill it; appending regardless would carry it past
    // the limit. A fresh file without room is rotated in its turn, a few
    // times at most: a line is never dropped for want of an empty file, and
    // a line longer than the limit still goes into an empty one.
    Rotated rotated;
    for (int turn = 1;; ++turn) {
        if (RotateLogFile(path, &rotated) != TAVO_OK) {
            Say("Failed to change log name.");
            return TAVO_ERR_LOG_ROTATE;
        }
        const int64_t fresh = rotated.freshSize;
        if (fresh <= 0 || static_cast<uint64_t>(fresh) + len <= g_maxLogSize ||
            turn == kMaxRotationsPerLine) {
            break;
        }
    }
    // The new file is open and locked: dropping the line because old files
    // could not be removed would lose it for nothing.
    int retention = RemoveExpiredLogs(path, rotated.name);
    int written = Append(data, len);
    return retention != TAVO_OK ? retention : written;
}

}  // namespace tavo
