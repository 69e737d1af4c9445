// SPDX-License-Identifier: MIT
// What InitLog(type, level, path) would do, worked out without doing it: no
// directory made, no global written, no message printed. InitLog applies
// such a plan; `tavo conf check` prints one, so the tool and InitLog cannot
// disagree. This is the one internal header the tool includes.
#pragma once

#include <errno.h>
#include <stddef.h>
#include <stdint.h>
#include <sys/stat.h>
#include <sys/types.h>

#include "log/messages.h"
#include "logfile/channels.h"
#include "logfile/lost_lines.h"
#include "logfile/path_safety.h"
#include "secure/control_escape.h"
#include "secure/owned.h"

namespace tavo {

inline constexpr int kPlanChannelCount = 3;

// One channel's directory and then, in place, the full path of its file.
inline constexpr size_t kChannelPathSize = 4096;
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
inline constexpr const char *kConfDirKeys[kPlanChannelCount] = {"RunLogPath", "SecLogPath",
                                                                "OpLogPath"};
inline constexpr const char *kAgentFileNames[kPlanChannelCount] = {
    "tessar_run.log", "tessar_security.log", "tessar_operation.log"};

// Where InitLog stops before it reads any setting.
enum class PlanStop {
    kNone,             // it goes on
    kBadArguments,     // level over 4 or type outside 0..2: -1, nothing stored or printed
    kUnsupportedType,  // type 0: -1 once the level and type are stored
    kNoProxyDir,       // a proxy without a directory
    kNoMemory,         // the work area could not be had; err says why
    kCopyFailed,       // a proxy's directory does not fit its buffer
};

enum class ConfState {
    kNotGiven,   // a proxy, or an agent without a file
    kReadable,   // every setting is looked up in it
    kNotOpened,  // the library's open refused it, with messages saying why
    kNotStated,  // fstat failed with err
    kBadSize,    // size is 0 or over kMaxConfFileSize
    kForeign,    // owned by neither root nor the effective user
    kWritable,   // group or others may write it
};
struct ConfPlan {
    ConfState state = ConfState::kNotGiven;
    int err = 0;
    off_t size = 0;
    // Of the file as opened, once fstat has answered.
    uid_t owner = 0;
    mode_t mode = 0;
    // A directory opens and has a size; only reading it fails, so every
    // lookup in it answers as if its key were missing.
    bool isDirectory = false;
    const char *messages = "";  // what the open printed
};

// Why a setting's value, or the default, applies.
enum class SettingReason {
    kApplies,           // the value as written
    kCapped,            // over the cap: the cap
    kNotRead,           // no file was read
    kMissing,           // no such key in the section
    kEmpty,             // the key has no value
    kSectionEnded,      // the section ends before the key
    kLineUnterminated,  // a line without its line feed comes first
    kTooLong,           // too long for a number (256 bytes or more)
    kNotANumber,        // not a number from 1 to 2^31 - 1
    kUnreadable,        // the lookup failed otherwise; lookupCode says how
};
struct SettingPlan {
    const char *key = nullptr;
    SettingReason reason = SettingReason::kNotRead;
    int readCode = 0;       // of the reader InitLog calls (ReadLogLimit, ReadLogDir)
    int lookupCode = 0;     // of the plain lookup of the key
    const char *text = "";  // the value as written
    uint64_t value = 0;     // for a limit: what applies
    // What looks like a mistake, though InitLog goes on: a '#' or ';' at the
    // start of the value or behind a blank, which only reads as a comment
    // at the start of a line; and for a directory, a relative one, which
    // InitLog takes from the service's working directory.
    bool commentLike = false;
    bool relative = false;
};

// A key of the section that InitLog does not read, with the known key whose
// name is nearest (nullptr when none is near).
struct UnknownKey {
    unsigned line = 0;
    char name[64] = {};  // cut at 63 bytes
    const char *nearest = nullptr;
};
inline constexpr int kMaxUnknownKeys = 16;

// Where a channel's directory comes from, and what InitLog does about it.
enum class DirState {
    kGiven,                 // the configuration's or the proxy's
    kDefault,               // HOME/.tessar_log, which exists and may be used
    kDefaultToCreate,       // HOME/.tessar_log, which InitLog creates (mode 0700)
    kDefaultCreatedBefore,  // the same, created for an earlier channel
    kNoHome,                // HOME is unset or empty
    kNotFormatted,          // HOME/.tessar_log does not fit the buffer
    kTooLong,               // HOME/.tessar_log is over kMaxLogDirLen
    kRefused,               // no access, not a directory, or not the user's own: dirErr says which
};
enum class CheckState {
    kNotMade,   // not asked for, or the path was never built
    kDeferred,  // its directory does not exist yet
    kPasses,
    kFails,  // with checkCode
};
struct ChannelPlan {
    const char *name = nullptr;      // "Run", "Security" or "Operation", for messages
    const char *fileName = nullptr;  // the log file's name for the log type
    char *path = nullptr;            // kChannelPathSize bytes: the directory, then the file
    DirState dir = DirState::kGiven;
    int dirErr = 0;
    size_t dirLength = 0;  // of the directory at the start of path
    int buildCode = 0;     // TAVO_OK, TAVO_ERR_HOME_DIR, TAVO_ERR_INVALID or TAVO_ERR_FORMAT
    CheckState check = CheckState::kNotMade;
    int checkCode = 0;
    PathCheckStep failedStep = PathCheckStep::kNone;
    const char *canonical = "";      // when it passes
    const char *checkMessages = "";  // what the checks printed
    // What the writer makes of a file already at the canonical path, when
    // it passes: existingErr is lstat's errno (ENOENT: there is none).
    int existingErr = ENOENT;
    struct stat existingStat = {};
    ExistingLogFile existing = ExistingLogFile::kWritten;
};

enum class PlanChecks { kSkip, kMake };

struct InitLogPlan {
    int type = 0;
    int level = 0;
    PlanStop stop = PlanStop::kNone;
    int stopErr = 0;
    const char *label = "";
    ConfPlan conf;
    SettingPlan size;
    SettingPlan num;
    SettingPlan dirs[kPlanChannelCount];
    UnknownKey unknown[kMaxUnknownKeys];
    int unknownCount = 0;
    int unknownMore = 0;  // those past kMaxUnknownKeys
    // Each channel is worked out on its own; InitLog stops at the first
    // whose path cannot be built, then at the first that fails its checks.
    ChannelPlan channels[kPlanChannelCount];
    // What InitLog would return, as far as can be foreseen: a directory it
    // fails to create, and the checks it makes only when it stores the
    // paths, aside.
    int result = 0;
    MallocPtr<char> storage;
};

// Works out plan for InitLog(type, level, path). With PlanChecks::kMake the
// checks each channel path must pass are made too (they look at the file
// system, and say nothing); InitLog makes them where it stores the paths.
void PlanInitLog(int type, int level, const char *path, PlanChecks checks,
                 InitLogPlan &plan) noexcept;

// The room a message has in one line of a channel's file once InitLog has
// set up the type: the writer refuses a longer entry rather than cut it.
// Each byte of the message takes EscapedWidth of it there, and
// LostLineCount tells whether a line made it.
size_t FileLineRoom(int type, int level, int channel) noexcept;

}  // namespace tavo
