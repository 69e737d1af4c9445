// SPDX-License-Identifier: MIT
#include "logfile/rotation.h"

#include <ctype.h>
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <memory>

#include "logfile/diagnostics.h"
#include "logfile/path_safety.h"
#include "logfile/retention.h"
#include "logfile/rotated_name.h"
#include "logfile/safe_open.h"
#include "logfile/stream_lock.h"
#include "logfile/timestamp.h"
#include "secure/owned.h"
#include "secure/securec.h"
#include "tavo.h"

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
    bool IsTaken(unsigned seq) const noexcept { return (bits_.get()[seq / 8] >> (seq % 8)) & 1u; }

  private:
    MallocPtr<unsigned char> bits_;
};

// What one listing says about the log's rotated names.
struct Listing {
    NameScan scan;           // the newest of the log's own rotated files
    bool stampOwn = false;   // an own rotated file carries the stamp asked about
    unsigned stampLast = 0;  // the highest sequence among those
};

// Reads the listing from the start: the newest own rotated file, the own
// files of stamp, and, when taken is given, every sequence of stamp that
// any entry holds.
Listing ScanRotatedNames(DIR *dir, const char *stem, size_t stemLen, const char *stamp,
                         TakenSequences *taken) noexcept {
    Listing listing;
    rewinddir(dir);
    const int dirFd = dirfd(dir);
    while (const struct dirent *entry = readdir(dir)) {
        RotatedTail tail;
        if (!ParseRotatedName(entry->d_name, stem, stemLen, &tail)) {
            continue;
        }
        const bool ofStamp = strcmp(tail.stamp, stamp) == 0;
        if (taken != nullptr && ofStamp) {
            taken->Mark(tail.sequence);
        }
        // A name that is not the log's own file neither blocks nor steers:
        // another user cannot push the numbering to its end or into the
        // future.
        struct stat st;
        if (!IsOwnLogFileAt(dirFd, entry->d_name, &st)) {
            continue;
        }
        if (!listing.scan.found || CompareTails(tail, listing.scan.newest) > 0) {
            listing.scan.found = true;
            listing.scan.newest = tail;
        }
        if (ofStamp && (!listing.stampOwn || tail.sequence > listing.stampLast)) {
            listing.stampOwn = true;
            listing.stampLast = tail.sequence;
        }
    }
    return listing;
}

// When no name sorts after the newest own rotated file (one of the year
// 9999 with the last sequence): now's stamp with the first sequence after
// the log's own files of that stamp that no entry holds. Such a file does
// not sort last, and retention keeps it all the same. Without the memory
// to know which are taken, a refused target moves on by one. False only
// when every sequence of now's stamp is used.
bool TailPastTheLastName(DIR *dir, const char *stem, size_t stemLen, const RotatedTail &now,
                         RotatedTail *target) noexcept {
    TakenSequences taken;
    Listing listing =
        ScanRotatedNames(dir, stem, stemLen, now.stamp, taken.ok() ? &taken : nullptr);
    unsigned seq = listing.stampOwn ? listing.stampLast + 1 : 0;
    if (!taken.ok() && strcmp(target->stamp, now.stamp) == 0 && target->sequence >= seq) {
        seq = target->sequence + 1;
    }
    while (seq <= kMaxSequence && taken.ok() && taken.IsTaken(seq)) {
        ++seq;
    }
    if (seq > kMaxSequence) {
        return false;
    }
    *target = now;
    target->sequence = seq;
    return true;
}

// After a refused name: a fresh listing says which names are taken, and the
// first free place after the newest own file is chosen. Without the memory
// for that, the next sequence is tried.
bool NextFreeTail(DIR *dir, const char *stem, size_t stemLen, const RotatedTail &now,
                  RotatedTail *target) noexcept {
    TakenSequences taken;
    Listing listing =
        ScanRotatedNames(dir, stem, stemLen, target->stamp, taken.ok() ? &taken : nullptr);
    RotatedTail fresh;
    if (!NextTail(now, listing.scan, &fresh)) {
        return TailPastTheLastName(dir, stem, stemLen, now, target);
    }
    if (strcmp(fresh.stamp, target->stamp) != 0) {
        *target = fresh;
        return true;
    }
    unsigned seq =
        taken.ok() ? fresh.sequence
                   : (target->sequence >= fresh.sequence ? target->sequence + 1 : fresh.sequence);
    while (seq <= kMaxSequence && taken.ok() && taken.IsTaken(seq)) {
        ++seq;
    }
    if (seq <= kMaxSequence) {
        target->sequence = seq;
        return true;
    }
    char next[kStampLength + 1];
    if (!NextStamp(target->stamp, next)) {
        return TailPastTheLastName(dir, stem, stemLen, now, target);
    }
    target->sequence = 0;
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

// Renames from, an entry of the log's directory dir, to the rotated name of
// the log that sorts after all of the log's rotated files, completing name
// (which holds the path minus ".log" and now's ".<stamp>") in place. A name
// that turns out taken, by anyone, is passed over for the next free one.
// TAVO_OK, TAVO_ERR_FORMAT, or TAVO_ERR_STEP when the rename failed or no
// name is left.
int RenameToRotatedName(DIR *dir, const char *from, char *name, size_t nameSize) noexcept {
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
    RotatedTail target = now;
    if (!NextTail(now, ScanRotatedNames(dir, to, stemLen, now.stamp, nullptr).scan, &target) &&
        !TailPastTheLastName(dir, to, stemLen, now, &target)) {
        return TAVO_ERR_STEP;
    }
    for (int attempt = 0; attempt < kMaxRenameAttempts; ++attempt) {
        if (!FormatTail(tail, room, target)) {
            return TAVO_ERR_FORMAT;
        }
        if (RenameNoReplace(dirfd(dir), from, to)) {
            return TAVO_OK;
        }
        if (errno != EEXIST) {
            return TAVO_ERR_STEP;
        }
        // to still begins with the stem; only its tail was rewritten.
        if (!NextFreeTail(dir, to, stemLen, now, &target)) {
            return TAVO_ERR_STEP;
        }
    }
    return TAVO_ERR_STEP;
}

// The temporary name of a log's fresh file: ".<base>.<16 hex digits>.tmp".
// Hidden, and never ending in ".log", so that no channel's retention counts
// it and no rotated name is read into it.
constexpr char kFreshSuffix[] = ".tmp";
constexpr size_t kFreshTagDigits = 16;

bool IsFreshName(const char *name, const char *base, size_t baseLen) noexcept {
    if (name[0] != '.' || strncmp(name + 1, base, baseLen) != 0 || name[1 + baseLen] != '.') {
        return false;
    }
    const char *tag = name + 2 + baseLen;
    for (size_t i = 0; i < kFreshTagDigits; ++i) {
        if (!isxdigit(static_cast<unsigned char>(tag[i]))) {
            return false;
        }
    }
    return strcmp(tag + kFreshTagDigits, kFreshSuffix) == 0;
}

// A crash in the middle of a rotation leaves a fresh file under its
// temporary name: empty, when the crash came before the exchange, or the
// full file, when it came between the exchange and the rename to its
// rotated name. Rotations of one log take turns under the record lock of
// the active file, so any such name that this rotation finds is left over:
// an empty one is removed, a full one gets its rotated name (retention then
// makes it read-only). A few per rotation; the rest wait for the next one.
void RepairCrashedRotations(DIR *dir, const char *base, const char *name) noexcept {
    constexpr size_t kAtOnce = 4;
    char found[kAtOnce][NAME_MAX + 1];
    size_t count = 0;
    const size_t baseLen = strlen(base);
    const int dirFd = dirfd(dir);
    rewinddir(dir);
    while (const struct dirent *entry = readdir(dir)) {
        if (count < kAtOnce && IsFreshName(entry->d_name, base, baseLen) &&
            strncpy_s(found[count], sizeof found[count], entry->d_name, strlen(entry->d_name)) ==
                0) {
            ++count;
        }
    }
    for (size_t i = 0; i < count; ++i) {
        struct stat st;
        if (!IsOwnLogFileAt(dirFd, found[i], &st)) {
            continue;
        }
        if (st.st_size == 0) {
            (void)unlinkat(dirFd, found[i], 0);
            continue;
        }
        char rotated[kPathBufferSize];
        if (strncpy_s(rotated, sizeof rotated, name, strlen(name)) == 0) {
            (void)RenameToRotatedName(dir, found[i], rotated, sizeof rotated);
        }
    }
}

// The fresh file of a rotation, made and locked under a temporary name
// before it takes the active name, so that the name passes from the full
// file to it in one step and no other process writes to it before this one.
// Until it has taken the active name it is removed again on the way out.
class FreshFile {
  public:
    FreshFile(int dirFd, const char *base) noexcept : dirFd_(dirFd) {
        const size_t baseLen = strlen(base);
        for (int attempt = 0; attempt < kMaxFreshAttempts; ++attempt) {
            uint64_t tag = 0;
            if (getrandom(&tag, sizeof tag, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof tag)) {
                struct timespec ts = {};
                (void)clock_gettime(CLOCK_MONOTONIC, &ts);
                tag = (static_cast<uint64_t>(getpid()) << 32) ^ static_cast<uint64_t>(ts.tv_nsec) ^
                      static_cast<uint64_t>(attempt);
            }
            if (baseLen + 2 + kFreshTagDigits + sizeof kFreshSuffix > sizeof name_ ||
                sprintf_s(name_, sizeof name_, ".%s.%016llx%s", base,
                          static_cast<unsigned long long>(tag), kFreshSuffix) <= 0) {
                return;
            }
            // The flags of the writer's own creation, exclusive.
            fd_.reset(
                AboveStandardStreams(openat(dirFd, name_,
                                            O_RDWR | O_APPEND | O_CREAT | O_EXCL | O_NOFOLLOW |
                                                O_CLOEXEC | O_NONBLOCK | O_NOCTTY,
                                            0600)));
            if (fd_.get() >= 0) {
                break;
            }
            if (errno != EEXIST) {
                return;
            }
        }
        if (fd_.get() < 0) {
            return;
        }
        waiting_ = true;
        // Nobody else knows the file yet, so the lock is granted at once.
        if (LockDescriptor(fd_.get()) != TAVO_OK) {
            lockRefused_ = true;
            Discard();
        }
    }
    ~FreshFile() { Discard(); }
    FreshFile(const FreshFile &) = delete;
    FreshFile &operator=(const FreshFile &) = delete;

    bool made() const noexcept { return fd_.get() >= 0; }
    // Made, but its lock was refused (and it is gone again).
    bool lockRefused() const noexcept { return lockRefused_; }
    const char *name() const noexcept { return name_; }

    // Swaps the two names: the fresh file becomes the active one and the
    // full file takes the temporary name. EINVAL or ENOSYS: the file system
    // cannot.
    bool Exchange(const char *base) noexcept {
        return renameat2(dirFd_, name_, dirFd_, base, RENAME_EXCHANGE) == 0;
    }
    // The full file has left the temporary name for its rotated one.
    void Placed() noexcept { waiting_ = false; }
    // Puts the full file back at the active name, when it could not be
    // given a rotated one; the fresh file then goes.
    void Undo(const char *base) noexcept {
        if (!Exchange(base)) {
            // The full file keeps the temporary name, and the next rotation
            // gives it a rotated one.
            waiting_ = false;
        }
    }
    void Discard() noexcept {
        if (waiting_) {
            (void)unlinkat(dirFd_, name_, 0);
            waiting_ = false;
        }
        fd_.reset();
    }
    int release() noexcept { return fd_.release(); }

  private:
    static constexpr int kMaxFreshAttempts = 4;
    int dirFd_;
    FdGuard fd_;
    bool waiting_ = false;  // the temporary name is the fresh file's
    bool lockRefused_ = false;
    char name_[NAME_MAX + 1] = {};
};

// Fills name with path minus ".log" and now's ".<stamp>", the rotated
// name before its tail is chosen. TAVO_OK, or TAVO_ERR_STEP (clock),
// TAVO_ERR_STRCPY or TAVO_ERR_FORMAT after the message.
int StartRotatedName(const char *path, char (&name)[kPathBufferSize]) noexcept {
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
    return TAVO_OK;
}

}  // namespace

int Append(const char *data, size_t len) noexcept {
    if (g_logFile == nullptr || fwrite(data, 1, len, g_logFile) != len) {
        return TAVO_ERR_SHORT_WRITE;
    }
    return TAVO_OK;
}

int RotateLogFile(const char *path, Rotated *done) noexcept {
    Rotated unused;
    if (done == nullptr) {
        done = &unused;
    }
    done->renamed = false;
    char name[kPathBufferSize];
    int rc = StartRotatedName(path, name);
    if (rc != TAVO_OK) {
        return rc;
    }
    PathCopy dirCopy(path);
    PathCopy baseCopy(path);
    const char *base = baseCopy.ok ? BaseName(baseCopy.text) : nullptr;
    if (!dirCopy.ok || base == nullptr) {
        Say("Failed to rename.");
        return TAVO_ERR_STEP;
    }
    // Reached without a link, so that the rotation happens in the directory
    // the canonical path names, not in one a link was swapped in for.
    DirHandle dir(ListDirectoryWithoutLinks(DirName(dirCopy.text)));
    if (dir == nullptr) {
        SayF(
            "Failed to list the log directory for the rotated name, the line is lost. "
            "errno = %d\n",
            errno);
        Say("Failed to rename.");
        return TAVO_ERR_STEP;
    }
    RepairCrashedRotations(dir.get(), base, name);
    // The active name passes to the fresh file in one step, so that it
    // always names a file of the log: nobody can take it over in between,
    // and no writer finds it missing. Where the fresh file cannot be made
    // (no inode) or the file system cannot exchange names, the full file is
    // renamed away first and the fresh one made after it.
    FreshFile fresh(dirfd(dir.get()), base);
    if (fresh.lockRefused()) {
        // A lock refused on a file that nobody else knows means no lock can
        // be had: renamed away now, the full file would leave the active
        // name to an unlocked file. It stays, as after a failed rename.
        Say("Failed to get log file lock.");
        return TAVO_ERR_LOG_LOCK;
    }
    const char *from = base;
    bool exchanged = false;
    if (fresh.made()) {
        if (fresh.Exchange(base)) {
            exchanged = true;
            from = fresh.name();
        } else if (errno == EINVAL || errno == ENOSYS) {
            fresh.Discard();
        } else {
            Say("Failed to rename.");
            return TAVO_ERR_STEP;
        }
    }
    rc = RenameToRotatedName(dir.get(), from, name, sizeof name);
    if (rc != TAVO_OK) {
        if (exchanged) {
            fresh.Undo(base);
        }
        Say(rc == TAVO_ERR_FORMAT ? "Failed to sprintf." : "Failed to rename.");
        return rc == TAVO_ERR_FORMAT ? TAVO_ERR_FORMAT : TAVO_ERR_STEP;
    }
    fresh.Placed();
    done->renamed = true;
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
    CloseStream(&g_logFile);
    if (exchanged) {
        // Locked since it was made: nobody has written to it.
        g_logFile = AdoptLogStream(fresh.release(), 0);
        if (g_logFile == nullptr) {
            Say("Create new log file failed.");
            return TAVO_ERR_LOG_CREATE;
        }
        done->freshSize = 0;
        return TAVO_OK;
    }
    rc = OpenLockedLogFile(path, &done->freshSize);
    if (rc == kLogFileNotOpened) {
        Say("Create new log file failed.");
        return TAVO_ERR_LOG_CREATE;
    }
    return rc;
}

RoomForLine RotateForLine(const char *path, size_t len) noexcept {
    RoomForLine room;
    // A fresh file made after the full one was renamed away (the second way
    // of a rotation) may be filled by other processes before this one locks
    // it; appending regardless would carry it past the limit. A fresh file
    // without room is rotated in its turn, a few times at most: a line is
    // never dropped for want of an empty file, and a line longer than the
    // limit still goes into an empty one.
    int retention = TAVO_OK;
    for (int turn = 1;; ++turn) {
        Rotated rotated;
        int rc = RotateLogFile(path, &rotated);
        // Retention follows every rotation that renamed, whatever failed
        // after the rename: on a file system out of inodes it frees the one
        // that the fresh file needs, and the creation is tried again.
        if (rotated.renamed) {
            int removed = RemoveExpiredLogs(path, rotated.name);
            retention = removed != TAVO_OK ? removed : retention;
        }
        if (rc == TAVO_ERR_LOG_CREATE && g_logFile == nullptr) {
            if (OpenLockedLogFile(path, &rotated.freshSize) != TAVO_OK) {
                Say("Failed to create the new log file after retention, the line is lost.");
                room.result = TAVO_ERR_LOG_ROTATE;
                return room;
            }
            rc = TAVO_OK;
        }
        if (rc != TAVO_OK) {
            Say("Failed to change log name.");
            room.result = TAVO_ERR_LOG_ROTATE;
            return room;
        }
        room.size = rotated.freshSize;
        if (room.size <= 0 || static_cast<uint64_t>(room.size) + len <= g_maxLogSize ||
            turn == kMaxRotationsPerLine) {
            break;
        }
    }
    // The new file is open and locked: dropping the line because old files
    // could not be removed would lose it for nothing.
    room.result = retention;
    room.append = true;
    return room;
}

int WriteLogData(const char *path, const char *data, size_t len, int64_t size) noexcept {
    if (size < 0) {
        return TAVO_ERR_STEP;
    }
    if (static_cast<uint64_t>(size) + len <= g_maxLogSize) {
        return Append(data, len);
    }
    RoomForLine room = RotateForLine(path, len);
    if (!room.append) {
        return room.result;
    }
    int written = Append(data, len);
    return room.result != TAVO_OK ? room.result : written;
}

}  // namespace tavo
