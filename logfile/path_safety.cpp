// SPDX-License-Identifier: MIT
#include "logfile/path_safety.h"

#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>

#include "log/messages.h"
#include "logfile/log_open.h"
#include "logfile/safe_open.h"
#include "secure/owned.h"
#include "secure/securec.h"
#include "tavo.h"

// After string.h, so that the POSIX forms win over the GNU basename.
#include <libgen.h>

namespace tavo {

namespace {

// Decides whether a log path may be used, and turns paths into canonical names, owner verdicts or
// open streams. The path check goes from length to lstat, then to the type or, for a missing file,
// its parent directory. What a name shows can change afterwards, so the opens refuse a link at the
// last component and the log open judges the status of the descriptor it got. The extern "C"
// functions at the end only forward to the ones in the namespace.
void PrintNotAFile() noexcept {
    Say("Input path is not a file.");
    Say("Input path's type is invalid, pathType should be a file.");
}

}  // namespace

// Accepts a regular file, or a missing one when pathMode is kPathMayBeCreated and its parent is a
// directory; *exists tells the two apart. Under another mode a missing path already fails in
// IsNotSymlink.
bool IsLogPathUsable(const char *path, int pathMode, bool *exists) noexcept {
    *exists = false;
    if (!IsPathLengthValid(path)) {
        return false;
    }
    struct stat st;
    bool found = false;
    if (!IsNotSymlink(path, pathMode, &st, &found)) {
        return false;
    }
    // lstat has already shown a regular file that is no link, so a stat
    // would see the same file: one system call fewer on every line.
    if (found && S_ISREG(st.st_mode)) {
        *exists = true;
        return true;
    }
    // A trailing '/' names a directory. Without this test "logs/new/" would pass as a file to be
    // created, since its parent "logs" exists.
    if (path[strlen(path) - 1] == '/') {
        PrintNotAFile();
        return false;
    }
    if (stat(path, &st) != 0) {
        if (errno == ENOENT) {
            return IsParentDirValid(path);
        }
        SayF("Get file stat failed, errno = %d.\n", errno);
        Say("Input path's type is invalid, pathType should be a file.");
        return false;
    }
    // True only if a regular file took the name after the lstat above.
    if (S_ISREG(st.st_mode)) {
        *exists = true;
        return true;
    }
    PrintNotAFile();
    return false;
}

// basename may modify its argument and return a pointer into it, so callers pass a scratch copy
// and keep it while they use the result.
char *BaseName(char *copy) noexcept {
    return basename(copy);
}
char *DirName(char *copy) noexcept {
    return dirname(copy);
}

// Splits at the last '/': "/var/log/a.log" gives "/var/log" and "a.log", while "/a.log" keeps "/"
// as its directory, hence the length of 1. *base points into path, so it lives no longer than path
// does.
bool SplitCanonicalPath(const char *path, char (&dir)[kPathBufferSize],
                        const char **base) noexcept {
    const char *slash = path != nullptr ? strrchr(path, '/') : nullptr;
    if (slash == nullptr || slash[1] == '\0') {
        return false;
    }
    *base = slash + 1;
    const size_t dirLen = slash == path ? 1 : static_cast<size_t>(slash - path);
    return strncpy_s(dir, sizeof dir, path, dirLen) == 0;
}

bool IsPathLengthValid(const char *path) noexcept {
    if (path == nullptr) {
        Say("Input path is null.");
        return false;
    }
    // Counting one byte past the limit is enough to recognise an overlong path.
    size_t len = strnlen(path, kMaxPathLength + 1);
    if (len == 0 || len > kMaxPathLength) {
        Say("Input path length is invalid.");
        return false;
    }
    return true;
}

// True also covers a missing path under kPathMayBeCreated, so read *st only when *found is set.
// Only the last component is examined; links in the directory part are followed.
bool IsNotSymlink(const char *path, int pathMode, struct stat *st, bool *found) noexcept {
    struct stat local;
    struct stat *status = st != nullptr ? st : &local;
    if (found != nullptr) {
        *found = false;
    }
    if (lstat(path, status) != 0) {
        if (errno == ENOENT && pathMode == kPathMayBeCreated) {
            return true;
        }
        SayF("Get path link stat failed, errno = %d.\n", errno);
        return false;
    }
    if (found != nullptr) {
        *found = true;
    }
    if (S_ISLNK(status->st_mode)) {
        // lstat followed a link named with a '/' at its end, so this one
        // has none: its base name is what follows the last '/'.
        const char *slash = strrchr(path, '/');
        SayF("\"%s\" is a symbolic link.\n", slash != nullptr ? slash + 1 : path);
        return false;
    }
    return true;
}

// dirname yields "." for a bare "a.log", so the working directory is then checked. A link to a
// directory passes, because stat follows it.
bool IsParentDirValid(const char *path) noexcept {
    // On the heap: a line that fails comes here, on whatever stack its
    // thread has.
    MallocPtr<char> copy(static_cast<char *>(calloc(1, kPathBufferSize)));
    if (copy == nullptr || path == nullptr ||
        strncpy_s(copy.get(), kPathBufferSize, path, strlen(path)) != 0) {
        Say("Check input path failed, copy path error.");
        return false;
    }
    struct stat st;
    if (stat(DirName(copy.get()), &st) == 0 && S_ISDIR(st.st_mode)) {
        return true;
    }
    Say("The directory in the path is unreachable.");
    return false;
}

int CheckLogFileAccess(const char *path) noexcept {
    bool exists = false;
    if (!IsLogPathUsable(path, kPathMayBeCreated, &exists)) {
        return TAVO_ERR_LOG_PATH;
    }
    PathCopy copy(path);
    if (!copy.ok) {
        Say("Failed to copy path to tmpPath.");
        return TAVO_ERR_STRCPY;
    }
    // Creating, renaming and removing files need rights on the directory, not on the file. access
    // judges by the real user id, not the effective one.
    if (access(DirName(copy.text), R_OK | W_OK | X_OK) != 0) {
        SayF("The permission on the log directory is insufficient. errno = %d\n", errno);
        return TAVO_ERR_LOG_DIR_ACCESS;
    }
    // A file that does not exist yet gives 0 here, which is no refusal.
    if (CheckOwnerLegality(path, strlen(path)) == TAVO_ERR_REFUSED) {
        Say("Check Legality failed.");
        return TAVO_ERR_LOG_OWNER;
    }
    return TAVO_OK;
}

// The first test that matches names the result, so the order matters: kSetAside is reached only by
// a regular file of an allowed owner without a second name, which FinishLogOpen relies on. A link
// can be seen only in a status taken without following links.
ExistingLogFile JudgeExistingLogFile(const struct stat &st) noexcept {
    if (S_ISLNK(st.st_mode)) {
        return ExistingLogFile::kLink;
    }
    if (!S_ISREG(st.st_mode)) {
        return ExistingLogFile::kNotAFile;
    }
    if (!IsAllowedOwner(st.st_uid)) {
        return ExistingLogFile::kOtherOwner;
    }
    if (st.st_nlink > 1) {
        return ExistingLogFile::kSecondName;
    }
    return HasForeignMode(st) ? ExistingLogFile::kSetAside : ExistingLogFile::kWritten;
}

// The mode is a reason to refuse only for a channel's file; a caller's own file is held to its
// type and IsOwnLogFile.
bool IsOpenedFileLoggable(const struct stat &st, LogOpenFor who) noexcept {
    if (!S_ISREG(st.st_mode)) {
        PrintNotAFile();
        Say("The path does not exist or the soft link exists.");
        return false;
    }
    // A file removed since it was opened (another process's retention)
    // passes: the look at the name under the lock sends the writer on to the
    // file now there.
    if (!IsOwnLogFile(st) || (who == LogOpenFor::kChannel && HasForeignMode(st))) {
        Say("Please check the folder owner!");
        Say("Check Legality failed.");
        return false;
    }
    return true;
}

// Returns 1 for an allowed owner, 0 when nothing is at the path, and TAVO_ERR_REFUSED otherwise,
// also when the status cannot be read. The owner judged is that of a link's target.
int CheckOwnerLegality(const char *path, size_t len) noexcept {
    // Deliberately one byte smaller than the other copies: a path of 4096
    // characters does not fit and is refused here.
    tavo::PathCopy<tavo::kPathBufferSize - 1> copy(path, len);
    if (!copy.ok) {
        return TAVO_ERR_REFUSED;
    }
    struct stat st;
    if (stat(copy.text, &st) != 0) {
        if (errno == ENOENT) {
            return 0;
        }
        Say("failed to get file information!");
        return TAVO_ERR_REFUSED;
    }
    if (tavo::IsAllowedOwner(st.st_uid)) {
        return 1;
    }
    Say("Please check the folder owner!");
    return TAVO_ERR_REFUSED;
}

// The caller owns the returned stream. mode reaches only fdopen: the descriptor is read-only, so
// "w" neither truncates the file nor makes it writable.
FILE *OpenReadStream(const char *path, const char *mode) noexcept {
    if (!tavo::IsPathLengthValid(path)) {
        return nullptr;
    }
    if (mode == nullptr || *mode == '\0') {
        Say("Failed to open file by invalid mode.");
        return nullptr;
    }
    // O_NOFOLLOW below still refuses a link that takes the name after this look.
    if (!tavo::IsNotSymlink(path, 1)) {
        Say("Failed to open file by invalid file path.");
        return nullptr;
    }
    // Non-blocking, so that a FIFO planted at the path cannot stall the
    // caller until some writer appears; regular files read as usual. Not
    // inherited by a program a host thread executes meanwhile.
    int fd = tavo::AboveStandardStreams(open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (fd < 0) {
        SayF("Failed to open file, errno = %d.\n", errno);
        return nullptr;
    }
    // On success the stream owns fd and fclose closes it; on failure fd must be closed here, after
    // the message has read errno.
    FILE *file = fdopen(fd, mode);
    if (file == nullptr) {
        SayF("Failed to fdopen file, errno = %d.\n", errno);
        close(fd);
    }
    return file;
}

FILE *CreateCallerLogFile(const char *path) noexcept {
    struct stat opened;
    int fd = tavo::OpenLogDescriptor(path, &opened, tavo::LogOpenFor::kCaller);
    if (fd < 0) {
        return nullptr;
    }
    // "a+" matches the descriptor's read-write append flags.
    FILE *file = fdopen(fd, "a+");
    if (file == nullptr) {
        SayF("Fdopen file failed, errno = %d.\n", errno);
        close(fd);
    }
    return file;
}

// Clearing the caller's pointer makes a second call harmless instead of a double fclose.
void CloseStream(FILE **file) noexcept {
    if (file == nullptr || *file == nullptr) {
        return;
    }
    (void)fclose(*file);
    *file = nullptr;
}

int CheckPathCharacters(const char *path) noexcept {
    if (path == nullptr) {
        return TAVO_ERR_STEP;
    }
    for (const char *p = path; *p != '\0'; ++p) {
        // isalnum is defined only for unsigned char values and EOF, so a negative char must be
        // converted first.
        unsigned char c = static_cast<unsigned char>(*p);
        if (!isalnum(c) && c != '_' && c != '-' && c != '.' && c != '/') {
            return TAVO_ERR_STEP;
        }
    }
    return TAVO_OK;
}

// Only the directory is resolved and must exist; the last component is kept as given, so the file
// may still be missing. In /srv, "./a.log" becomes "/srv/a.log".
int CanonicalLogPath(const char *path, char *out, uint32_t outSize) noexcept {
    if (path == nullptr || *path == '\0' || out == nullptr) {
        return TAVO_ERR_STEP;
    }
    size_t len = strnlen(path, tavo::kMaxPathLength + 1);
    // Bounds the path as given; the resolved form can be longer and is measured again below. An
    // outSize of 0 fails here, so outSize - 1 cannot wrap.
    if (len >= outSize || len > tavo::kMaxPathLength) {
        return TAVO_ERR_STEP;
    }
    tavo::MallocPtr<char> work(static_cast<char *>(calloc(1, tavo::kPathBufferSize)));
    if (work == nullptr || memcpy_s(work.get(), tavo::kPathBufferSize, path, len) != 0) {
        return TAVO_ERR_STEP;
    }
    tavo::MallocPtr<char> dir(realpath(tavo::DirName(work.get()), nullptr));
    if (dir == nullptr) {
        return TAVO_ERR_STEP;
    }
    // dirname cut the copy short; the last component comes from a fresh one.
    (void)memset_s(work.get(), tavo::kPathBufferSize, 0, tavo::kPathBufferSize);
    if (memcpy_s(work.get(), tavo::kPathBufferSize, path, len) != 0) {
        return TAVO_ERR_STEP;
    }
    const char *name = tavo::BaseName(work.get());
    if (name == nullptr || *name == '\0') {
        return TAVO_ERR_STEP;
    }
    if (strlen(dir.get()) + strlen(name) > tavo::kMaxPathLength) {
        return TAVO_ERR_STEP;
    }
    (void)memset_s(out, outSize, 0, outSize);
    return snprintf_s(out, outSize, outSize - 1, "%s/%s", dir.get(), name) > 0 ? TAVO_OK
                                                                               : TAVO_ERR_STEP;
}

}  // namespace tavo

// C callers get 1 or 0, without learning whether the file already exists.
extern "C" int IsLogPathValid(const char *path, int pathMode) noexcept {
    bool exists = false;
    return tavo::IsLogPathUsable(path, pathMode, &exists) ? 1 : 0;
}

extern "C" int CheckLogLegality(const char *path, size_t len) noexcept {
    return tavo::CheckOwnerLegality(path, len);
}

extern "C" FILE *LogFopenWrapper(const char *path, const char *mode) noexcept {
    return tavo::OpenReadStream(path, mode);
}

extern "C" FILE *CreateLogFile(const char *path) noexcept {
    return tavo::CreateCallerLogFile(path);
}

extern "C" void CloseLogFile(FILE **file) noexcept {
    tavo::CloseStream(file);
}

extern "C" int VortanPathCheck(const char *path) noexcept {
    return tavo::CheckPathCharacters(path);
}

extern "C" int VortanGetRealPath(const char *path, char *out, uint32_t outSize) noexcept {
    return tavo::CanonicalLogPath(path, out, outSize);
}
