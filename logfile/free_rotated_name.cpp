// SPDX-License-Identifier: MIT
#include "logfile/free_rotated_name.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "log/messages.h"
#include "logfile/path_safety.h"
#include "logfile/rotated_name.h"
#include "logfile/timestamp.h"
#include "secure/owned.h"
#include "secure/securec.h"
#include "tavo.h"

namespace tavo {

namespace {

constexpr int kMaxRenameAttempts = 8;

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

}  // namespace

int RenameToRotatedName(DIR *dir, const char *from, char *name, size_t nameSize,
                        RotatedNameBy by) noexcept {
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
        // A hard link never replaces a name either.
        if (by == RotatedNameBy::kLink ? linkat(dirfd(dir), from, dirfd(dir), to, 0) == 0
                                       : RenameNoReplace(dirfd(dir), from, to)) {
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

}  // namespace tavo
