// SPDX-License-Identifier: MIT
// Building the three log file paths for InitLog. The steps that decide what
// an agent's configuration and HOME give are apart from the messages and the
// mkdir, so that `tavo conf check` reports what InitLog would do with the
// very same code, changing nothing.
#pragma once

#include <stddef.h>
#include <stdio.h>
#include <sys/types.h>

#include "log/log_internal.h"
#include "logfile/path_safety.h"
#include "tavo.h"

namespace tavo {

// One channel's share of InitLog's work area: it holds the directory first
// and then, in place, the full path of the log file.
inline constexpr size_t kChannelPathSize = 4096;

struct LogChannelSpec {
    const char *name;      // "Run", "Security" or "Operation", for messages
    char *path;            // kChannelPathSize bytes
    const char *fileName;  // the log file's name for the log type
};

// Leaves room behind any directory for "/" and the longest file name, so
// appending the name cannot fail on length.
inline constexpr size_t kMaxLogDirLen = 3200;
// An agent's configuration file is read only when it holds 1 to this many
// bytes.
inline constexpr off_t kMaxConfFileSize = 1048576;

// What an agent's InitLog reads, and the names it gives the files.
inline constexpr const char kAgentLabel[] = "TESSAR_LOG";
inline constexpr const char kConfSizeKey[] = "MaxLogSize";
inline constexpr const char kConfNumKey[] = "MaxLogFileNum";
inline constexpr const char *kConfDirKeys[kChannelCount] = {"RunLogPath", "SecLogPath",
                                                            "OpLogPath"};
inline constexpr const char *kAgentFileNames[kChannelCount] = {
    "tessar_run.log", "tessar_security.log", "tessar_operation.log"};

// Closes the configuration stream it holds.
class ConfFile {
  public:
    explicit ConfFile(FILE *file = nullptr) noexcept : file_(file) {}
    ~ConfFile() { CloseStream(&file_); }
    ConfFile(const ConfFile &) = delete;
    ConfFile &operator=(const ConfFile &) = delete;
    FILE *get() const noexcept { return file_; }
    void reset(FILE *file) noexcept {
        CloseStream(&file_);
        file_ = file;
    }

  private:
    FILE *file_;
};

enum class ConfFileState {
    kReadable,
    kNotOpened,  // OpenReadStream refused it, having printed why
    kNotStated,  // fstat failed with err
    kBadSize,    // size is 0 or over kMaxConfFileSize
    kForeign,    // owned by neither root nor the effective user
    kWritable,   // group or others may write it
};
struct ConfFileProbe {
    ConfFileState state = ConfFileState::kNotOpened;
    int err = 0;
    off_t size = 0;
    // Of the file as opened, once fstat has answered.
    uid_t owner = 0;
    mode_t mode = 0;
};
// Opens an agent's configuration file as InitLog does, into conf only when
// it may be read; prints nothing but OpenReadStream's own messages. The
// file names the log directories and limits of a service that often runs as
// root: one that another user owns, or that group or others may write,
// would let them send the service's lines where they like and rotate them
// away, so it is not read, as for the default log directory.
ConfFileProbe OpenAgentConf(const char *path, ConfFile &conf) noexcept;

enum class DefaultDirState {
    kUsable,
    kMissing,       // InitLog creates it, mode 0700
    kNoHome,        // HOME is unset or empty
    kNotFormatted,  // HOME/.tessar_log does not fit the buffer
    kTooLong,       // over kMaxLogDirLen
    kRefused,       // no access, not a directory, or not the user's own: err says which
};
struct DefaultDirProbe {
    DefaultDirState state = DefaultDirState::kNoHome;
    int err = 0;
};
// Writes HOME/.tessar_log into dir (kChannelPathSize bytes) and looks at
// it, without creating it or printing anything.
DefaultDirProbe ProbeDefaultDir(char *dir) noexcept;

// Appends "/" and the file name behind the directory in path
// (kChannelPathSize bytes): TAVO_OK, TAVO_ERR_INVALID for a directory over
// kMaxLogDirLen, or TAVO_ERR_FORMAT when the name does not fit. Prints
// nothing.
int AppendLogFileName(char *path, const char *fileName) noexcept;

// For each channel in order: an empty directory becomes the default one
// under HOME (created when missing), then "/" and the file name are
// appended. Stops at the first failing channel with TAVO_ERR_HOME_DIR,
// TAVO_ERR_INVALID or TAVO_ERR_FORMAT, having printed why.
int SetLogFilePaths(const char *label, LogChannelSpec (&channels)[kChannelCount]) noexcept;

}  // namespace tavo
