#include "logfile/rotation.h"

#include <dirent.h>
#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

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
constexpr size_t kMaxCandidates = 21;
// Removal builds "<directory>/<name>" in this much.
constexpr size_t kRemovePathSize = 4096;
// Rotations within one second get "_000001" and up behind the timestamp.
constexpr unsigned kMaxSequence = 999999;
constexpr int kMaxRenameAttempts = 8;

struct DirCloser {
    void operator()(DIR *d) const noexcept { (void)closedir(d); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

bool EndsWith(const char *text, size_t len, const char *tail, size_t tailLen) {
    return len >= tailLen && memcmp(text + len - tailLen, tail, tailLen) == 0;
}

// The sequence number of a rotated name of the same second: 0 for
// "<prefix>.log", n for "<prefix>_nnnnnn.log", -1 for anything else.
long SequenceOf(const char *entry, const char *prefix, size_t prefixLen) {
    if (strncmp(entry, prefix, prefixLen) != 0) {
        return -1;
    }
    const char *rest = entry + prefixLen;
    if (strcmp(rest, ".log") == 0) {
        return 0;
    }
    // "_nnnnnn.log": the length first, so nothing is read past a short name.
    if (rest[0] != '_' || strlen(rest) != 11 || strcmp(rest + 7, ".log") != 0) {
        return -1;
    }
    long seq = 0;
    for (int i = 1; i <= 6; ++i) {
        if (rest[i] < '0' || rest[i] > '9') {
            return -1;
        }
        seq = seq * 10 + (rest[i] - '0');
    }
    return seq;
}

// Another channel of this process whose file sits in the same directory
// and whose name extends this log's stem ("app.log" beside
// "app_security.log") owns its files: neither its active file nor its
// rotated ones may count against this log, or retention here would delete
// them.
bool OwnedByAnotherChannel(const char *name, const char *dirPart, const char *base,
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
        if (strcmp(name, otherBase) == 0 ||
            (otherStem > stemLen && strncmp(name, otherBase, otherStem) == 0)) {
            return true;
        }
    }
    return false;
}

// Completes name (path minus ".log", plus the timestamp) into a rotated name
// that sorts after every rotated file of the same second already in the
// directory. The first rotation of a second gets the plain name. A later one
// gets the next sequence number: '_' sorts after '.', and the digits keep
// their order, so byte order stays time order. Counting from the highest
// name found, not from the first free one, keeps a name that retention has
// just removed from coming back as the newest file while sorting as the
// oldest. 0, 1 (the listing failed) or 74.
int CompleteRotatedName(const char *path, char *name, size_t nameSize) noexcept {
    size_t stampedLen = strlen(name);
    const char *slash = strrchr(name, '/');
    const char *prefix = slash != nullptr ? slash + 1 : name;
    size_t prefixLen = strlen(prefix);

    PathCopy dirCopy(path);
    if (!dirCopy.ok) {
        return 1;
    }
    DirHandle dir(opendir(DirName(dirCopy.text)));
    if (dir == nullptr) {
        return 1;
    }
    long highest = -1;
    while (const struct dirent *entry = readdir(dir.get())) {
        long seq = SequenceOf(entry->d_name, prefix, prefixLen);
        if (seq > highest) {
            highest = seq;
        }
    }
    char *tail = name + stampedLen;
    size_t room = nameSize - stampedLen;
    int n;
    if (highest < 0) {
        n = sprintf_s(tail, room, "%s", ".log");
    } else if (static_cast<unsigned long>(highest) >= kMaxSequence) {
        return 1;
    } else {
        n = sprintf_s(tail, room, "_%06lu.log", static_cast<unsigned long>(highest + 1));
    }
    return n > 0 ? 0 : TAVO_ERR_FORMAT;
}

// rename(2) would replace a file of the same name; this never does. EEXIST
// tells the caller to pick another name.
int RenameNoReplace(const char *from, const char *to) noexcept {
    if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) {
        return 0;
    }
    if (errno != EINVAL && errno != ENOSYS) {
        return -1;
    }
    // A file system without the flag: a hard link cannot replace either.
    if (link(from, to) != 0) {
        return -1;
    }
    if (unlink(from) != 0) {
        int err = errno;
        (void)unlink(to);
        errno = err;
        return -1;
    }
    return 0;
}

// Steps 5 to 7 of a write that rotated: 0, or 404 after the messages.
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
    PathCopy<kRemovePathSize> copy(path);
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
    size_t stemLen = baseLen - kExtensionLength;

    // Copies: readdir may reuse the storage of its entries.
    char names[kMaxCandidates][NAME_MAX + 1];
    size_t count = 0;
    while (count < kMaxCandidates) {
        const struct dirent *entry = readdir(dir);
        if (entry == nullptr) {
            break;
        }
        const char *name = entry->d_name;
        size_t len = strlen(name);
        if (entry->d_type == DT_DIR || strcmp(name, ".") == 0 || strcmp(name, "..") == 0 ||
            !EndsWith(name, len, ".log", kExtensionLength) || strcmp(name, base) == 0 ||
            strncmp(name, base, stemLen) != 0 ||
            OwnedByAnotherChannel(name, dirPart, base, stemLen)) {
            continue;
        }
        if (strncpy_s(names[count], sizeof names[count], name, len) == 0) {
            ++count;
        }
    }
    qsort(names, count, sizeof names[0], CompareFileName);
    if (count <= g_maxLogFileNum) {
        return TAVO_OK;
    }
    size_t expired = count - static_cast<size_t>(g_maxLogFileNum);
    char full[kRemovePathSize];
    for (size_t i = 0; i < expired; ++i) {
        if (sprintf_s(full, sizeof full, "%s/%s", dirPart, names[i]) <= 0) {
            puts("Failed to sprintf.");
            puts("Failed to remove log file.");
            return 1;
        }
        if (remove(full) != 0) {
            printf("Failed to remove logfile, errno = %d.\n", errno);
            puts("Failed to remove log file.");
            return 1;
        }
        (void)memset_s(full, sizeof full, 0, sizeof full);
    }
    return TAVO_OK;
}

int RotateLogFile(const char *path) noexcept {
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
    size_t stampedLen = strlen(name);
    int renamed = -1;
    for (int attempt = 0; attempt < kMaxRenameAttempts && renamed != 0; ++attempt) {
        name[stampedLen] = '\0';
        int rc = CompleteRotatedName(path, name, sizeof name);
        if (rc == TAVO_ERR_FORMAT) {
            puts("Failed to sprintf.");
            return TAVO_ERR_FORMAT;
        }
        if (rc != 0) {
            break;
        }
        renamed = RenameNoReplace(path, name);
        if (renamed != 0 && errno != EEXIST) {
            break;
        }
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
    int rc = OpenLockedLogFile(path, &unused);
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
    if (RotateLogFile(path) != 0) {
        puts("Failed to change log name.");
        return TAVO_ERR_LOG_ROTATE;
    }
    // The new file is open and locked: dropping the line because old files
    // could not be removed would lose it for nothing.
    int retention = RemoveExpiredLogs(path);
    int written = Append(data, len);
    return retention != TAVO_OK ? retention : written;
}

}  // namespace tavo
