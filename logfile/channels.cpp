// SPDX-License-Identifier: MIT
#include "logfile/channels.h"

#include <stdio.h>
#include <string.h>

#include "log/messages.h"
#include "logfile/path_safety.h"
#include "secure/securec.h"
#include "tavo.h"

// Checks the three channel paths and puts their canonical forms into the global buffers that
// kLogChannels points at. VortanInitLog hands its arguments to StoreChannelPaths, which runs
// CheckChannelPath on each path and copies a result only once it has passed.
char g_runLogPath[tavo::kPathBufferSize];
char g_secLogPath[tavo::kPathBufferSize];
char g_opLogPath[tavo::kPathBufferSize];

namespace tavo {

int CheckChannelPath(const char *path, char *canonical, uint32_t size,
                     PathCheckStep *failed) noexcept {
    // Set before each check runs, so a failure leaves it at the check that failed: a refused
    // access skips the last block and reports kAccess.
    PathCheckStep step = PathCheckStep::kCharacters;
    int rc = CheckPathCharacters(path);
    if (rc == TAVO_OK) {
        step = PathCheckStep::kAccess;
        rc = CheckLogFileAccess(path);
    }
    if (rc == TAVO_OK) {
        step = PathCheckStep::kCanonical;
        rc = CanonicalLogPath(path, canonical, size);
    }
    if (failed != nullptr) {
        *failed = rc == TAVO_OK ? PathCheckStep::kNone : step;
    }
    return rc;
}

int StoreChannelPaths(const char *label, const char *runPath, const char *securityPath,
                      const char *operationPath) noexcept {
    if (label == nullptr) {
        tavo::Say("Log type is null.");
        return TAVO_ERR_INVALID;
    }
    // Tested together before the loop, so a null operationPath leaves the run buffer untouched
    // too.
    if (runPath == nullptr || securityPath == nullptr || operationPath == nullptr) {
        tavo::SayF("[%s] log file path is invalid.\n", label);
        return TAVO_ERR_LOG_PATH;
    }
    // Same order as kLogChannels, since one index picks both the path and its buffer.
    const char *paths[kChannelCount] = {runPath, securityPath, operationPath};
    for (int i = 0; i < kChannelCount; ++i) {
        const LogChannel &channel = kLogChannels[i];
        // Resolved aside first, so that a channel that fails keeps the path
        // an earlier initialisation gave it.
        char canonical[kPathBufferSize];
        int rc = CheckChannelPath(paths[i], canonical, sizeof canonical);
        if (rc == TAVO_OK &&
            memcpy_s(channel.path, kPathBufferSize, canonical, sizeof canonical) != 0) {
            rc = TAVO_ERR_MEMCPY;
        }
        if (rc != TAVO_OK) {
            tavo::SayF("[%s] %s logPath is invalid.\n", label, channel.name);
            // Channels already stored stay stored: if the second path fails, the first holds its
            // new value and the third is not checked.
            return rc;
        }
    }
    return TAVO_OK;
}

}  // namespace tavo

extern "C" int VortanInitLog(const char *label, const char *runPath, const char *securityPath,
                             const char *operationPath) noexcept {
    return tavo::StoreChannelPaths(label, runPath, securityPath, operationPath);
}
