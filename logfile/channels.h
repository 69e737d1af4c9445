// SPDX-License-Identifier: MIT
// The three channels of the log file backend: their path buffers and the one
// table that the writer, retention and VortanInitLog read.
#pragma once

#include <stdint.h>

#include "log/log_internal.h"
#include "logfile/path_safety.h"

// Canonical paths of the three channel files, empty until initialisation.
extern char g_runLogPath[tavo::kPathBufferSize];
extern char g_secLogPath[tavo::kPathBufferSize];
extern char g_opLogPath[tavo::kPathBufferSize];

namespace tavo {

inline constexpr int kRunChannel = 0;
inline constexpr int kSecurityChannel = 1;
inline constexpr int kOperationChannel = 2;

struct LogChannel {
    const char *name;      // "Run", "Security" or "Operation", for messages
    char *path;            // kPathBufferSize bytes
    bool carriesIdentity;  // its lines carry the operator identity
};

inline constexpr LogChannel kLogChannels[kChannelCount] = {
    {kChannelNames[kRunChannel], g_runLogPath, false},
    {kChannelNames[kSecurityChannel], g_secLogPath, false},
    {kChannelNames[kOperationChannel], g_opLogPath, true},
};

// Any channel other than the run and security ones is the operation one.
inline const LogChannel &ChannelOf(int channel) noexcept {
    return channel == kRunChannel || channel == kSecurityChannel ? kLogChannels[channel]
                                                                 : kLogChannels[kOperationChannel];
}

// The checks a channel's full path must pass, in this order.
enum class PathCheckStep {
    kNone,
    kCharacters,  // only A-Z a-z 0-9 _ . / -
    kAccess,      // the name, its directory and the owner
    kCanonical,   // the directory resolved
};
// The checks of a channel's full path, and its canonical form into
// canonical (size bytes): TAVO_OK or the first failing check's code, with
// its messages, and that check in *failed when given.
int CheckChannelPath(const char *path, char *canonical, uint32_t size,
                     PathCheckStep *failed = nullptr) noexcept;
// VortanInitLog: checks the three full paths in channel order and stores
// their canonical forms, as tavo.h describes it.
int StoreChannelPaths(const char *label, const char *runPath, const char *securityPath,
                      const char *operationPath) noexcept;

}  // namespace tavo
