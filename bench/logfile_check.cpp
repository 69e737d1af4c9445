// SPDX-License-Identifier: MIT
#include "logfile_check.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <vector>

namespace tavo::bench {

namespace {

// Lets a unique_ptr own the directory stream, so early returns close it too. The pointer skips its
// deleter when null, so a failed opendir never reaches closedir.
struct DirCloser {
    void operator()(DIR *d) const { closedir(d); }
};

// ReadWhole opens straight into this, so a failed open arrives here as -1 and must not be closed.
struct FdCloser {
    int fd;
    ~FdCloser() {
        if (fd >= 0) {
            close(fd);
        }
    }
};

// Consumes an exact text from the front of the line.
bool Take(std::string_view &rest, std::string_view text) {
    if (rest.substr(0, text.size()) != text) {
        return false;
    }
    rest.remove_prefix(text.size());
    return true;
}

// Leaves rest untouched on failure. Surplus digits stay in rest, where the caller's next fixed
// text fails to match them.
bool TakeDigits(std::string_view &rest, size_t count) {
    if (rest.size() < count) {
        return false;
    }
    for (size_t i = 0; i < count; ++i) {
        if (rest[i] < '0' || rest[i] > '9') {
            return false;
        }
    }
    rest.remove_prefix(count);
    return true;
}

// "YYYY-MM-DD-HH:MM:SS": the separators are fixed, so a line glued into the
// middle of another cannot pass as a timestamp.
bool TakeTimestamp(std::string_view &rest) {
    static constexpr struct {
        size_t digits;
        // '\0' marks the last field, which has no separator of its own.
        char after;
    } kFields[] = {{4, '-'}, {2, '-'}, {2, '-'}, {2, ':'}, {2, ':'}, {2, '\0'}};
    for (const auto &field : kFields) {
        if (!TakeDigits(rest, field.digits)) {
            return false;
        }
        if (field.after != '\0' && !Take(rest, std::string_view(&field.after, 1))) {
            return false;
        }
    }
    return true;
}

// The size is taken once from fstat: a file that shrinks meanwhile ends in a zero read and fails,
// and bytes appended later are not seen. On failure, out may hold partial content.
bool ReadWhole(const std::string &path, std::string &out) {
    FdCloser file{open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW)};
    if (file.fd < 0) {
        return false;
    }
    struct stat st;
    if (fstat(file.fd, &st) != 0) {
        return false;
    }
    out.resize(static_cast<size_t>(st.st_size));
    size_t done = 0;
    while (done < out.size()) {
        ssize_t n = read(file.fd, out.data() + done, out.size() - done);
        if (n <= 0) {
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

// Expects the line without its line feed and returns its id, or -1 unless the whole text matches.
int64_t ParseLine(std::string_view line) {
    std::string_view rest = line;
    if (!Take(rest, "[") || !TakeTimestamp(rest) || !Take(rest, kLinePrefixAfterTime) ||
        !Take(rest, TAVO_BENCH_MSG_HEAD)) {
        return -1;
    }
    int64_t id = 0;
    size_t digits = 0;
    while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9') {
        // With at most ten digits id peaks at 9999999999, which int64_t holds without overflow.
        if (digits == 10) {
            return -1;  // more than any int the writers were given
        }
        id = id * 10 + (rest[digits] - '0');
        ++digits;
    }
    // %d prints no leading zeros, so "0" passes but "007" counts as damage.
    if (digits == 0 || (digits > 1 && rest[0] == '0')) {
        return -1;
    }
    rest.remove_prefix(digits);
    // Nothing may follow the tail, so two lines run together are refused.
    if (!Take(rest, TAVO_BENCH_MSG_TAIL "]") || !rest.empty()) {
        return -1;
    }
    return id;
}

AuditResult AuditLogFiles(const AuditRequest &request) {
    AuditResult result;
    std::string_view active = request.activeName;
    // "run.log" gives the stem "run", which also matches rotated files named from it and passes
    // over "security.log" or "appender.lock".
    std::string_view stem = active.substr(0, active.rfind('.'));
    std::vector<uint8_t> seen(request.ids, 0);

    std::unique_ptr<DIR, DirCloser> dir(opendir(request.dir.c_str()));
    if (!dir) {
        result.readError = true;
        return result;
    }
    std::string content;
    while (dirent *entry = readdir(dir.get())) {
        std::string_view name = entry->d_name;
        if (name.substr(0, stem.size()) != stem) {
            continue;
        }
        std::string path = request.dir + "/" + entry->d_name;
        struct stat st;
        // lstat does not follow links, so a symlink with a matching name is a read error. The scan
        // goes on, and ids found only in a skipped file count as lost.
        if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || !ReadWhole(path, content)) {
            result.readError = true;
            continue;
        }
        ++result.files;
        result.bytes += content.size();
        if (content.size() > request.maxFileSize) {
            ++result.oversized;
        }
        if (request.checkModes && (st.st_mode & 07777) != (name == active ? 0600u : 0400u)) {
            ++result.badModes;
        }
        std::string_view rest = content;
        while (!rest.empty()) {
            size_t end = rest.find('\n');
            if (end == std::string_view::npos) {
                ++result.malformed;  // a line that never got its line feed
                break;
            }
            int64_t id = ParseLine(rest.substr(0, end));
            rest.remove_prefix(end + 1);
            if (id < 0) {
                ++result.malformed;
            } else if (static_cast<uint64_t>(id) >= request.ids) {
                ++result.outOfRange;
            } else {
                ++result.lines;
                if (seen[static_cast<size_t>(id)]++ != 0) {
                    ++result.duplicated;
                    seen[static_cast<size_t>(id)] = 2;  // keeps the counter from wrapping
                }
            }
        }
    }
    // Ids whose files were deleted by retention also end up here, since only what is still on disk
    // was read.
    for (uint8_t count : seen) {
        result.lost += count == 0;
    }
    return result;
}

// Works one level deep: unlinkat without flags does not remove subdirectories, and rmdir then
// leaves the non-empty directory in place. Errors are not reported.
void RemoveRunDir(const std::string &dir) {
    std::unique_ptr<DIR, DirCloser> listing(opendir(dir.c_str()));
    if (listing) {
        while (dirent *entry = readdir(listing.get())) {
            std::string_view name = entry->d_name;
            if (name != "." && name != "..") {
                unlinkat(dirfd(listing.get()), entry->d_name, 0);
            }
        }
    }
    rmdir(dir.c_str());
}

}  // namespace tavo::bench
