#include "logfile/rotation.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <memory>

#include "logfile/path_safety.h"
#include "logfile/stream_lock.h"
#include "logfile/writer.h"
#include "secure/owned.h"
#include "secure/securec.h"
#include "tavo.h"

uint64_t g_maxLogSize = 10485760;
uint64_t g_maxLogFileNum = 10;

namespace tavo {

namespace {

constexpr size_t kExtensionLength = 4;  // ".log"
// "YYYY-MM-DD-hh-mm-ss" behind the stem and its '.'.
constexpr size_t kStampLength = 19;
// A retention pass holds this many names at once; more expired files take
// more passes over the listing, never more memory.
constexpr size_t kBatch = 21;
// Rotations after the newest rotated name of the same stamp get "_000001"
// and up behind the timestamp.
constexpr unsigned kMaxSequence = 999999;
constexpr size_t kSequenceDigits = 6;
constexpr int kMaxRenameAttempts = 8;
// How often one line rotates a fresh file that other processes filled before
// this one could lock it.
constexpr int kMaxRotationsPerLine = 4;
// Retention's copy of the path holds 4095 characters and the NUL.
constexpr size_t kRetentionCopySize = 4096;

struct DirCloser {
    void operator()(DIR *d) const noexcept { (void)closedir(d); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

bool EndsWith(const char *text, size_t len, const char *tail, size_t tailLen) {
    return len >= tailLen && memcmp(text + len - tailLen, tail, tailLen) == 0;
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// Where a rotated name stands in its log's time order. Byte order of the
// names is the same order: fixed-width fields, and '.' sorts before '_'.
struct RotatedTail {
    char stamp[kStampLength + 1];
    unsigned sequence;  // 0 for "<stem>.<stamp>.log"
};

int CompareTails(const RotatedTail &a, const RotatedTail &b) {
    int c = strcmp(a.stamp, b.stamp);
    if (c != 0) {
        return c;
    }
    return a.sequence < b.sequence ? -1 : (a.sequence > b.sequence ? 1 : 0);
}

bool ParseStamp(const char *text, char (&stamp)[kStampLength + 1]) {
    constexpr char shape[] = "dddd-dd-dd-dd-dd-dd";
    for (size_t i = 0; i < kStampLength; ++i) {
        if (shape[i] == 'd' ? !IsDigit(text[i]) : text[i] != shape[i]) {
            return false;
        }
        stamp[i] = text[i];
    }
    stamp[kStampLength] = '\0';
    return true;
}

// Whether name is "<stem>.<stamp>.log" or "<stem>.<stamp>_NNNNNN.log", the
// only names rotation gives; *tail receives where it stands. Every byte is
// looked at before the next, so nothing is read past a short name.
bool ParseRotatedName(const char *name, const char *stem, size_t stemLen, RotatedTail *tail) {
    if (strncmp(name, stem, stemLen) != 0 || name[stemLen] != '.') {
        return false;
    }
    const char *rest = name + stemLen + 1;
    if (strnlen(rest, kStampLength) != kStampLength || !ParseStamp(rest, tail->stamp)) {
        return false;
    }
    rest += kStampLength;
    tail->sequence = 0;
    if (rest[0] == '_') {
        for (size_t i = 1; i <= kSequenceDigits; ++i) {
            if (!IsDigit(rest[i])) {
                return false;
            }
            tail->sequence = tail->sequence * 10 + static_cast<unsigned>(rest[i] - '0');
        }
        rest += 1 + kSequenceDigits;
    }
    return strcmp(rest, ".log") == 0;
}

// The stamp one second after stamp, on the calendar the stamp was written
// in: the name for a rotation when every sequence number of the newest
// stamp is used. False past the year 9999, whose names would not sort.
bool NextStamp(const char *stamp, char (&next)[kStampLength + 1]) {
    auto field = [stamp](size_t at, size_t digits) {
        int v = 0;
        for (size_t i = 0; i < digits; ++i) {
            v = v * 10 + (stamp[at + i] - '0');
        }
        return v;
    };
    struct tm t = {};
    t.tm_year = field(0, 4) - 1900;
    t.tm_mon = field(5, 2) - 1;
    t.tm_mday = field(8, 2);
    t.tm_hour = field(11, 2);
    t.tm_min = field(14, 2);
    t.tm_sec = field(17, 2) + 1;
    // UTC arithmetic: only the fields matter, and no zone can skip or
    // repeat the second.
    time_t later = timegm(&t);
    struct tm out;
    if (later == static_cast<time_t>(-1) || gmtime_r(&later, &out) == nullptr ||
        out.tm_year + 1900 > 9999) {
        return false;
    }
    return sprintf_s(next, sizeof next, "%04d-%02d-%02d-%02d-%02d-%02d", out.tm_year + 1900,
                     out.tm_mon + 1, out.tm_mday, out.tm_hour, out.tm_min, out.tm_sec) > 0;
}

bool StatOwnFile(int dirFd, const char *name, struct stat *st) {
    return fstatat(dirFd, name, st, AT_SYMLINK_NOFOLLOW) == 0 && IsOwnLogFile(*st);
}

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
struct NameScan {
    bool found = false;
    RotatedTail newest = {};
};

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
        if (StatOwnFile(dirFd, entry->d_name, &st) &&
            (!scan.found || CompareTails(tail, scan.newest) > 0)) {
            scan.found = true;
            scan.newest = tail;
        }
    }
    return scan;
}

// The place of the next rotated file: now's stamp when it sorts after every
// rotated file of the log, otherwise right after the newest one, as a second
// rotation within one second is. A clock stepped back thus never makes the
// new file sort (and be deleted) before older ones; its name then carries
// the newest stamp rather than the time of rotation. False only past 9999.
bool NextTail(const RotatedTail &now, const NameScan &scan, RotatedTail *next) {
    if (!scan.found || CompareTails(now, scan.newest) > 0) {
        *next = now;
        return true;
    }
    *next = scan.newest;
    if (scan.newest.sequence < kMaxSequence) {
        ++next->sequence;
        return true;
    }
    next->sequence = 0;
    return NextStamp(scan.newest.stamp, next->stamp);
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

// Writes "<stamp>.log" or "<stamp>_NNNNNN.log" behind the '.' that ends
// stem in name.
bool FormatTail(char *tail, size_t room, const RotatedTail &t) {
    if (t.sequence == 0) {
        return sprintf_s(tail, room, "%s.log", t.stamp) > 0;
    }
    return sprintf_s(tail, room, "%s_%06u.log", t.stamp, t.sequence) > 0;
}

// rename(2) would replace a file of the same name; this never does. EEXIST
// tells the caller to pick another name.
int RenameNoReplace(int dirFd, const char *from, const char *to) noexcept {
    if (renameat2(dirFd, from, dirFd, to, RENAME_NOREPLACE) == 0) {
        return 0;
    }
    if (errno != EINVAL && errno != ENOSYS) {
        return -1;
    }
    // A file system without the flag: a hard link cannot replace either.
    if (linkat(dirFd, from, dirFd, to, 0) != 0) {
        return -1;
    }
    if (unlinkat(dirFd, from, 0) != 0) {
        int err = errno;
        (void)unlinkat(dirFd, to, 0);
        errno = err;
        return -1;
    }
    return 0;
}

// Renames path to the rotated name of its log that sorts after all of the
// log's rotated files, completing name (which holds the path minus ".log"
// and now's ".<stamp>") in place. A name that turns out taken, by anyone,
// is passed over for the next free one. 0, 1 (listing or rename failed) or
// 74.
int RenameToRotatedName(const char *path, char *name, size_t nameSize) noexcept {
    PathCopy dirCopy(path);
    PathCopy baseCopy(path);
    if (!dirCopy.ok || !baseCopy.ok) {
        return 1;
    }
    const char *from = BaseName(baseCopy.text);
    DirHandle dir(opendir(DirName(dirCopy.text)));
    if (dir == nullptr || from == nullptr) {
        return 1;
    }
    const char *slash = strrchr(name, '/');
    const char *to = slash != nullptr ? slash + 1 : name;
    // name ends in ".<stamp>": the stem is what comes before. A year of
    // five digits has no rotated name that would sort.
    const size_t toLen = strlen(to);
    if (toLen < kStampLength + 1 || to[toLen - kStampLength - 1] != '.') {
        return 1;
    }
    const size_t stemLen = toLen - kStampLength - 1;
    char *tail = name + strlen(name) - kStampLength;
    const size_t room = nameSize - static_cast<size_t>(tail - name);

    RotatedTail now;
    if (!ParseStamp(tail, now.stamp)) {
        return 1;
    }
    now.sequence = 0;
    RotatedTail target;
    if (!NextTail(now, ScanRotatedNames(dir.get(), to, stemLen, now.stamp, nullptr), &target)) {
        return 1;
    }
    for (int attempt = 0; attempt < kMaxRenameAttempts; ++attempt) {
        if (!FormatTail(tail, room, target)) {
            return TAVO_ERR_FORMAT;
        }
        if (RenameNoReplace(dirfd(dir.get()), from, to) == 0) {
            return 0;
        }
        if (errno != EEXIST) {
            return 1;
        }
        // to still begins with the stem; only its tail was rewritten.
        if (!NextFreeTail(dir.get(), to, stemLen, now, &target)) {
            return 1;
        }
    }
    return 1;
}

// Whether name belongs to another channel of this process whose file sits
// in the same directory: its active file, a name in its rotated form
// ("app.2026-….log" is the run channel's beside "app.2.log"), or, for a
// channel whose name extends this log's stem ("app.log" beside
// "app_security.log"), anything that begins with its stem. Counting those
// here would make this log's retention delete them.
bool ClaimedByAnotherChannel(const char *name, const char *dirPart, const char *base,
                             size_t stemLen) noexcept {
    const size_t dirLen = strlen(dirPart);
    for (const char *other : {g_runLogPath, g_secLogPath, g_opLogPath}) {
        const char *slash = strrchr(other, '/');
        if (slash == nullptr || static_cast<size_t>(slash - other) != dirLen ||
            strncmp(other, dirPart, dirLen) != 0) {
            continue;
        }
        const char *otherBase = slash + 1;
        size_t otherLen = strlen(otherBase);
        if (strcmp(otherBase, base) == 0 || otherLen <= kExtensionLength) {
            continue;
        }
        size_t otherStem = otherLen - kExtensionLength;
        RotatedTail tail;
        if (strcmp(name, otherBase) == 0 || ParseRotatedName(name, otherBase, otherStem, &tail) ||
            (otherStem > stemLen && strncmp(name, otherBase, otherStem) == 0)) {
            return true;
        }
    }
    return false;
}

// A retention candidate: rotated files of the log rank after every other
// candidate (such as "tessar_run_old.log", whose name says nothing of its
// age), so the file just rotated, which sorts after all rotated files, is
// always the newest and is never deleted while any file is kept.
struct Candidate {
    char name[NAME_MAX + 1];
    bool rotated;
};

bool Older(const Candidate &a, const Candidate &b) {
    if (a.rotated != b.rotated) {
        return !a.rotated;
    }
    return CompareFileName(a.name, b.name) < 0;
}

// Makes a rotated file read-only where a crash between the rename and the
// fchmod of its rotation left it writable. Through a descriptor, and only
// when it is still the file that was looked at, so a name swapped meanwhile
// for a link or another file changes nothing.
void SealRotatedFile(int dirFd, const char *name, const struct stat &seen) noexcept {
    FdGuard fd(openat(dirFd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st;
    if (fd.get() < 0 || fstat(fd.get(), &st) != 0 || st.st_dev != seen.st_dev ||
        st.st_ino != seen.st_ino || !IsOwnLogFile(st)) {
        return;
    }
    (void)fchmod(fd.get(), 0400);
}

// Which entries of the log's directory retention may count and remove.
struct Candidates {
    const char *base;
    size_t stemLen;
    const char *dirPart;
    int dirFd;

    // Fills *c for a candidate. With seal, a rotated file that is not yet
    // read-only is made so.
    bool Admit(const char *name, bool seal, Candidate *c) const noexcept {
        size_t len = strlen(name);
        if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0 ||
            !EndsWith(name, len, ".log", kExtensionLength) || strcmp(name, base) == 0) {
            return false;
        }
        // A name in this log's rotated form is this log's before the broader
        // rule gives it to another channel whose stem it begins with.
        RotatedTail tail;
        c->rotated = ParseRotatedName(name, base, stemLen, &tail);
        if (!c->rotated && (strncmp(name, base, stemLen) != 0 ||
                            ClaimedByAnotherChannel(name, dirPart, base, stemLen))) {
            return false;
        }
        struct stat st;
        if (!StatOwnFile(dirFd, name, &st) || strncpy_s(c->name, sizeof c->name, name, len) != 0) {
            return false;
        }
        if (seal && c->rotated && (st.st_mode & 07777) != 0400) {
            SealRotatedFile(dirFd, name, st);
        }
        return true;
    }
};

// The retention that follows a rotation: 0, or 404 after the messages.
int RemoveExpiredLogs(const char *path) noexcept {
    MallocPtr<char> copy(static_cast<char *>(calloc(1, kPathBufferSize)));
    if (copy == nullptr || strncpy_s(copy.get(), kPathBufferSize, path, strlen(path)) != 0) {
        puts("Failed to check expired Log.");
        return TAVO_ERR_LOG_ROTATE;
    }
    MallocPtr<char> resolved(realpath(DirName(copy.get()), nullptr));
    copy.reset();
    if (resolved == nullptr) {
        puts("Failed to check expired Log.");
        return TAVO_ERR_LOG_ROTATE;
    }
    DirHandle dir(opendir(resolved.get()));
    resolved.reset();
    if (dir == nullptr) {
        puts("Failed to opendir.");
        puts("Failed to check expired Log.");
        return TAVO_ERR_LOG_ROTATE;
    }
    if (DeleteExpiredLogs(dir.get(), path) != 0) {
        puts("Failed to delete expired log.");
        dir.reset();
        puts("Failed to check expired Log.");
        return TAVO_ERR_LOG_ROTATE;
    }
    return TAVO_OK;
}

int Append(const char *data, size_t len) noexcept {
    if (g_logFile == nullptr || fwrite(data, 1, len, g_logFile) != len) {
        return TAVO_ERR_SHORT_WRITE;
    }
    return TAVO_OK;
}

}  // namespace

int CompareFileName(const void *a, const void *b) noexcept {
    return strcmp(static_cast<const char *>(a), static_cast<const char *>(b));
}

int DeleteExpiredLogs(DIR *dir, const char *path) noexcept {
    PathCopy<kRetentionCopySize> copy(path);
    if (!copy.ok) {
        puts("Failed to strcpy.");
        return TAVO_ERR_STRCPY;
    }
    // basename first: dirname then cuts the copy at the last slash, in
    // front of the base, so both stay valid.
    const char *base = BaseName(copy.text);
    if (base == nullptr) {
        puts("Failed to basename.");
        return 1;
    }
    const char *dirPart = DirName(copy.text);
    if (dirPart == nullptr) {
        puts("Failed to dirname.");
        return 1;
    }
    size_t baseLen = strlen(base);
    if (baseLen <= kExtensionLength) {
        return TAVO_OK;
    }
    const Candidates log{base, baseLen - kExtensionLength, dirPart, dirfd(dir)};

    // Each pass finds the oldest kBatch candidates of the whole listing and
    // removes as many of them as are too many, so the newest
    // g_maxLogFileNum stay whatever the directory holds.
    for (bool first = true;; first = false) {
        Candidate oldest[kBatch];
        size_t held = 0;
        uint64_t count = 0;
        if (!first) {
            rewinddir(dir);
        }
        while (const struct dirent *entry = readdir(dir)) {
            Candidate c;
            if (!log.Admit(entry->d_name, first, &c)) {
                continue;
            }
            ++count;
            if (held < kBatch) {
                oldest[held++] = c;
                std::push_heap(oldest, oldest + held, Older);
            } else if (Older(c, oldest[0])) {
                std::pop_heap(oldest, oldest + held, Older);
                oldest[held - 1] = c;
                std::push_heap(oldest, oldest + held, Older);
            }
        }
        if (count <= g_maxLogFileNum) {
            return TAVO_OK;
        }
        uint64_t expired = count - g_maxLogFileNum;
        std::sort_heap(oldest, oldest + held, Older);
        for (size_t i = 0; i < held && i < expired; ++i) {
            // Relative to the directory that was listed, so the name removed
            // is the one that was looked at.
            if (unlinkat(log.dirFd, oldest[i].name, 0) != 0) {
                printf("Failed to remove logfile, errno = %d.\n", errno);
                puts("Failed to remove log file.");
                return 1;
            }
        }
        if (expired <= held) {
            return TAVO_OK;
        }
    }
}

int RotateLogFile(const char *path, int64_t *freshSize) noexcept {
    char name[kPathBufferSize];
    (void)memset_s(name, sizeof name, 0, sizeof name);
    time_t now = time(nullptr);
    if (now == static_cast<time_t>(-1)) {
        puts("Failed to get the time.");
        return 1;
    }
    struct tm local;
    if (localtime_r(&now, &local) == nullptr) {
        puts("Failed to localtime_r.");
        return 1;
    }
    size_t len = strlen(path);
    if (len <= kExtensionLength ||
        strncpy_s(name, sizeof name, path, len - kExtensionLength) != 0) {
        puts("Failed to copy.");
        return TAVO_ERR_STRCPY;
    }
    size_t stemLen = len - kExtensionLength;
    if (sprintf_s(name + stemLen, sizeof name - stemLen, ".%04u-%02u-%02u-%02u-%02u-%02u",
                  static_cast<unsigned>(local.tm_year + 1900),
                  static_cast<unsigned>(local.tm_mon + 1), static_cast<unsigned>(local.tm_mday),
                  static_cast<unsigned>(local.tm_hour), static_cast<unsigned>(local.tm_min),
                  static_cast<unsigned>(local.tm_sec)) <= 0) {
        puts("Failed to sprintf.");
        return TAVO_ERR_FORMAT;
    }
    int renamed = RenameToRotatedName(path, name, sizeof name);
    if (renamed == TAVO_ERR_FORMAT) {
        puts("Failed to sprintf.");
        return TAVO_ERR_FORMAT;
    }
    if (renamed != 0) {
        puts("Failed to rename.");
        return 1;
    }
    // Through the still-open descriptor, so that the mode lands on the file
    // this process rotated, whatever appears at either name meanwhile.
    if (fchmod(LogFileDescriptor(), 0400) != 0) {
        printf("Failed to modify the file permission. errno = %d\n", errno);
        return TAVO_ERR_LOG_CHMOD;
    }
    if (UnlockLogFile() != 0) {
        return TAVO_ERR_LOG_LOCK;
    }
    CloseLogFile(&g_logFile);
    int64_t unused = -1;
    int rc = OpenLockedLogFile(path, freshSize != nullptr ? freshSize : &unused);
    if (rc == kLogFileNotOpened) {
        puts("Create new log file failed.");
        return TAVO_ERR_LOG_CREATE;
    }
    return rc;
}

int WriteLogData(const char *path, const char *data, size_t len, int64_t size) noexcept {
    if (size < 0) {
        return 1;
    }
    if (static_cast<uint64_t>(size) + len <= g_maxLogSize) {
        return Append(data, len);
    }
    // Between the creation of the fresh file and this process's lock on it,
    // other processes may fill it; appending regardless would carry it past
    // the limit. A fresh file without room is rotated in its turn, a few
    // times at most: a line is never dropped for want of an empty file, and
    // a line longer than the limit still goes into an empty one.
    for (int turn = 1;; ++turn) {
        int64_t fresh = -1;
        if (RotateLogFile(path, &fresh) != 0) {
            puts("Failed to change log name.");
            return TAVO_ERR_LOG_ROTATE;
        }
        if (fresh <= 0 || static_cast<uint64_t>(fresh) + len <= g_maxLogSize ||
            turn == kMaxRotationsPerLine) {
            break;
        }
    }
    // The new file is open and locked: dropping the line because old files
    // could not be removed would lose it for nothing.
    int retention = RemoveExpiredLogs(path);
    int written = Append(data, len);
    return retention != TAVO_OK ? retention : written;
}

}  // namespace tavo
