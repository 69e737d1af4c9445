/*
 * Checks the three log paths a caller passes in and stores their canonical forms in the global
 * channel buffers. Each path goes through a character check, an access check and directory
 * resolution before it is copied, and the first failure ends the call with that step's code.
 */
#include <stdio.h>
#include <string.h>

#include "logfile/path_safety.h"
#include "logfile/writer.h"
#include "secure/securec.h"
#include "tavo.h"

namespace {

struct ChannelPath {
    const char *name;
    char *buffer;
};

}  // namespace

extern "C" int VortanInitLog(const char *label, const char *runPath, const char *securityPath,
                             const char *operationPath) noexcept {
    if (label == nullptr) {
        puts("Log type is null.");
        return TAVO_ERR_INVALID;
    }
    if (runPath == nullptr || securityPath == nullptr || operationPath == nullptr) {
        printf("[%s] log file path is invalid.\n", label);
        return TAVO_ERR_LOG_PATH;
    }
    const char *paths[] = {runPath, securityPath, operationPath};
    const ChannelPath channels[] = {
        {"Run", g_runLogPath}, {"Security", g_secLogPath}, {"Operation", g_opLogPath}};
    // Nothing is rolled back: if the second path fails, the first buffer already holds its new
    // path and the third is never looked at.
    for (size_t i = 0; i < sizeof channels / sizeof channels[0]; ++i) {
        // Resolved aside first, so that a channel that fails keeps the path
        // an earlier initialisation gave it.
        char canonical[tavo::kPathBufferSize];
        int rc = VortanPathCheck(paths[i]);
        if (rc == 0) {
            rc = tavo::CheckLogFileAccess(paths[i]);
        }
        if (rc == 0) {
            rc = VortanGetRealPath(paths[i], canonical, sizeof canonical);
        }
        // The whole buffer is copied, so no tail of a longer earlier path stays behind the new
        // one.
        if (rc == 0 &&
            memcpy_s(channels[i].buffer, tavo::kPathBufferSize, canonical, sizeof canonical) != 0) {
            rc = TAVO_ERR_MEMCPY;
        }
        if (rc != 0) {
            printf("[%s] %s logPath is invalid.\n", label, channels[i].name);
            return rc;
        }
    }
    return TAVO_OK;
}
