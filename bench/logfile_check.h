// SPDX-License-Identifier: MIT
// What every writer in the log file benchmark emits, and the audit of the
// files a run leaves behind.
#pragma once

#include <stdint.h>

#include <string>
#include <string_view>

// One printf argument, about sixty bytes once the id is in: the id is what
// lets the audit tell a lost line from a duplicated one.
#define TAVO_BENCH_MSG_HEAD "benchmark line of about sixty bytes, carrying id "
#define TAVO_BENCH_MSG_TAIL " to audit"

namespace tavo::bench {

inline constexpr const char kMessageFormat[] = TAVO_BENCH_MSG_HEAD "%d" TAVO_BENCH_MSG_TAIL;

// The whole line a writer produces for one message, in the library's layout:
// [YYYY-MM-DD-HH:MM:SS] [INFO] [VORTAN] [message]
// The peers are configured to write exactly this too.
inline constexpr const char kLinePrefixAfterTime[] = "] [INFO] [VORTAN] [";

// The id carried by one line (without its line feed), or -1 when the line is
// not exactly one message in the format: torn, glued to another or cut.
int64_t ParseLine(std::string_view line);

struct AuditRequest {
    std::string dir;
    std::string activeName;  // e.g. "run.log"; every file starting with its stem belongs
    uint64_t ids = 0;        // ids 0 .. ids-1 were each logged once
    uint64_t maxFileSize = 0;
    bool checkModes = false;  // active 0600, every other file 0400
};

struct AuditResult {
    uint64_t files = 0;
    uint64_t bytes = 0;
    uint64_t lines = 0;       // whole, well-formed lines
    uint64_t malformed = 0;   // lines that do not parse, a trailing partial one included
    uint64_t duplicated = 0;  // copies beyond the first of an id
    uint64_t lost = 0;        // ids never found
    uint64_t outOfRange = 0;  // well-formed lines carrying an id nobody logged
    uint64_t oversized = 0;   // files larger than maxFileSize
    uint64_t badModes = 0;    // files whose permission bits are not the expected ones
    bool readError = false;

    bool Clean() const {
        return !readError && malformed == 0 && duplicated == 0 && lost == 0 && outOfRange == 0 &&
               oversized == 0 && badModes == 0;
    }
};

AuditResult AuditLogFiles(const AuditRequest &request);

// Removes a run's directory and everything in it (one level deep).
void RemoveRunDir(const std::string &dir);

}  // namespace tavo::bench
