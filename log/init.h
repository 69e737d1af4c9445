// Building the three log file paths for InitLog.
#pragma once

#include <stddef.h>

#include "log/log_internal.h"

namespace tavo {

// One channel's share of InitLog's work area: it holds the directory first
// and then, in place, the full path of the log file.
inline constexpr size_t kChannelPathSize = 4096;

struct LogChannelSpec {
    const char *name;      // "Run", "Security" or "Operation", for messages
    char *path;            // kChannelPathSize bytes
    const char *fileName;  // the log file's name for the log type
};

// For each channel in order: an empty directory becomes the default one
// under HOME (created when missing), then "/" and the file name are
// appended. Stops at the first failing channel with TAVO_ERR_HOME_DIR,
// TAVO_ERR_INVALID or TAVO_ERR_FORMAT, having printed why.
int SetLogFilePaths(const char *label, LogChannelSpec (&channels)[kChannelCount]) noexcept;

}  // namespace tavo
