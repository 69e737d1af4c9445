// SPDX-License-Identifier: MIT
#include "init/init_log.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>

#include "init/log_settings.h"
#include "logfile/channels.h"
#include "logfile/path_safety.h"
#include "secure/owned.h"
#include "secure/securec.h"
#include "tavo.h"

namespace {

using tavo::ConfFile;
using tavo::ConfFileState;
using tavo::DefaultDirState;
using tavo::kAgentLabel;
using tavo::kChannelCount;
using tavo::kChannelNames;
using tavo::kChannelPathSize;
using tavo::LogChannelSpec;

constexpr size_t kWorkAreaSize = kChannelCount * kChannelPathSize;
constexpr const char kDefaultDirName[] = ".tessar_log";

struct Profile {
    const char *label;
    const char *const *fileNames;
};

constexpr Profile kAgent = {kAgentLabel, tavo::kAgentFileNames};
constexpr const char *kProxyFileNames[kChannelCount] = {"brindel_run.log", "brindel_security.log",
                                                        "brindel_operation.log"};
constexpr Profile kProxy = {"BRINDEL_LOG", kProxyFileNames};

using WorkArea = tavo::MallocPtr<char>;

char *ChannelBuffer(const WorkArea &work, int channel) {
    return work.get() + static_cast<size_t>(channel) * kChannelPathSize;
}

// An existing default directory must be the user's own real directory that
// nobody else can write: access() follows a link, so a link to a directory
// of root's would send a root service's lines there.
int DefaultDirRefusal(const char *dir) {
    struct stat st;
    if (lstat(dir, &st) != 0) {
        return errno;
    }
    if (!S_ISDIR(st.st_mode)) {
        return ENOTDIR;
    }
    if (st.st_uid != geteuid() || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        return EPERM;
    }
    return 0;
}

int SetDefaultDir(char *dir) {
    tavo::DefaultDirProbe probe = tavo::ProbeDefaultDir(dir);
    switch (probe.state) {
        case DefaultDirState::kUsable:
            return TAVO_OK;
        case DefaultDirState::kMissing:
            // One level only: a HOME that does not exist is not made up here.
            if (mkdir(dir, 0700) != 0) {
                printf("Failed to create log dir, errno = %d.\n", errno);
                return TAVO_ERR_HOME_DIR;
            }
            return TAVO_OK;
        case DefaultDirState::kNoHome:
            puts("Failed to get home path.");
            break;
        case DefaultDirState::kNotFormatted:
            puts("Init log: sprintf_s fail.");
            break;
        case DefaultDirState::kTooLong:
            puts("Init log: failed to init, log path too long.");
            break;
        case DefaultDirState::kRefused:
            printf("No permission to perform operations on the home directory, errno = %d.\n",
                   probe.err);
            break;
    }
    return TAVO_ERR_HOME_DIR;
}

int SetChannelPath(const LogChannelSpec &channel) {
    if (channel.path[0] == '\0') {
        int ret = SetDefaultDir(channel.path);
        if (ret != TAVO_OK) {
            return ret;
        }
    }
    int ret = tavo::AppendLogFileName(channel.path, channel.fileName);
    if (ret == TAVO_ERR_INVALID) {
        puts("Init log: failed to init, log path too long.");
    } else if (ret != TAVO_OK) {
        puts("Init log: sprintf fail.");
    }
    return ret;
}

// A configuration file that cannot be read is no failure: every setting it
// would have given keeps its default.
void ReadAgentConf(const char *path, const WorkArea &work) {
    ConfFile conf;
    tavo::ConfFileProbe probe = tavo::OpenAgentConf(path, conf);
    switch (probe.state) {
        case ConfFileState::kReadable:
            break;
        case ConfFileState::kNotOpened:
            puts("Failed to open conf file when parse conf params.");
            return;
        case ConfFileState::kNotStated:
            printf("Failed to stat file, errno = %d.", probe.err);
            return;
        case ConfFileState::kBadSize:
            printf("The length of conf file is 0 or exceeds the maximum value.");
            return;
        case ConfFileState::kForeign:
            printf(
                "The conf file belongs to uid %u, neither root nor the effective user; it is "
                "not read.\n",
                static_cast<unsigned>(probe.owner));
            return;
        case ConfFileState::kWritable:
            printf(
                "The conf file can be written by group or others (mode %04o); it is not "
                "read.\n",
                static_cast<unsigned>(probe.mode & 07777));
            return;
    }
    if (tavo::ReadLogLimit(conf.get(), kAgentLabel, tavo::kConfSizeKey, tavo::kMaxLogSizeCap,
                           &g_maxLogSize) == TAVO_ERR_STEP) {
        printf("[%s] LogSize will use default parameter.\n", kAgentLabel);
    }
    if (tavo::ReadLogLimit(conf.get(), kAgentLabel, tavo::kConfNumKey, tavo::kMaxLogFileNumCap,
                           &g_maxLogFileNum) == TAVO_ERR_STEP) {
        printf("[%s] LogNum will use default parameter.\n", kAgentLabel);
    }
    // A refused lookup leaves its zero-filled buffer empty, which selects
    // the default directory for that channel.
    for (int i = 0; i < kChannelCount; ++i) {
        (void)tavo::ReadLogDir(conf.get(), kAgentLabel, tavo::kConfDirKeys[i],
                               ChannelBuffer(work, i), static_cast<int>(kChannelPathSize));
    }
}

int PrepareAgent(const char *path, WorkArea &work) {
    work.reset(static_cast<char *>(calloc(1, kWorkAreaSize)));
    if (!work) {
        printf("Init log: [%s] Failed allocate memory for logPaths, errno = %d\n", kAgent.label,
               errno);
        return TAVO_ERR_NOMEM;
    }
    if (path != nullptr) {
        ReadAgentConf(path, work);
    }
    return TAVO_OK;
}

int PrepareProxy(const char *path, WorkArea &work) {
    if (path == nullptr) {
        puts("Init log: [Brindel] log dir is null.");
        return TAVO_ERR_NO_LOG_DIR;
    }
    work.reset(static_cast<char *>(calloc(1, kWorkAreaSize)));
    if (!work) {
        puts("Init log: [Brindel] Failed to allocate memory for logPath.");
        return TAVO_ERR_NOMEM;
    }
    // The NUL is copied too, so a directory of 4096 characters or more does
    // not fit its buffer.
    size_t count = strlen(path) + 1;
    for (int i = 0; i < kChannelCount; ++i) {
        if (memcpy_s(ChannelBuffer(work, i), kChannelPathSize, path, count) != 0) {
            puts("[Brindel] Init log failed, memcpy error.");
            return TAVO_ERR_MEMCPY;
        }
    }
    return TAVO_OK;
}

}  // namespace

namespace tavo {

ConfFileProbe OpenAgentConf(const char *path, ConfFile &conf) noexcept {
    ConfFileProbe probe;
    conf.reset(OpenReadStream(path, "r"));
    if (conf.get() == nullptr) {
        return probe;
    }
    struct stat st;
    if (fstat(fileno(conf.get()), &st) != 0) {
        probe.state = ConfFileState::kNotStated;
        probe.err = errno;
        conf.reset(nullptr);
        return probe;
    }
    probe.owner = st.st_uid;
    probe.mode = st.st_mode;
    if (st.st_uid != 0 && st.st_uid != geteuid()) {
        probe.state = ConfFileState::kForeign;
    } else if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        probe.state = ConfFileState::kWritable;
    } else if (st.st_size <= 0 || st.st_size > kMaxConfFileSize) {
        probe.state = ConfFileState::kBadSize;
        probe.size = st.st_size;
    } else {
        probe.state = ConfFileState::kReadable;
        probe.size = st.st_size;
        return probe;
    }
    conf.reset(nullptr);
    return probe;
}

DefaultDirProbe ProbeDefaultDir(char *dir) noexcept {
    DefaultDirProbe probe;
    const char *home = secure_getenv("HOME");
    if (home == nullptr || home[0] == '\0') {
        return probe;
    }
    if (sprintf_s(dir, kChannelPathSize, "%s/%s", home, kDefaultDirName) <= 0) {
        probe.state = DefaultDirState::kNotFormatted;
        return probe;
    }
    if (strlen(dir) > kMaxLogDirLen) {
        probe.state = DefaultDirState::kTooLong;
        return probe;
    }
    errno = 0;
    if (access(dir, R_OK | W_OK) == 0) {
        probe.err = DefaultDirRefusal(dir);
    } else if (errno == ENOENT) {
        probe.state = DefaultDirState::kMissing;
        return probe;
    } else {
        probe.err = errno;
    }
    probe.state = probe.err == 0 ? DefaultDirState::kUsable : DefaultDirState::kRefused;
    return probe;
}

int AppendLogFileName(char *path, const char *fileName) noexcept {
    size_t len = strnlen(path, kChannelPathSize);
    if (len > kMaxLogDirLen) {
        return TAVO_ERR_INVALID;
    }
    if (sprintf_s(path + len, kChannelPathSize - len, "/%s", fileName) <= 0) {
        return TAVO_ERR_FORMAT;
    }
    return TAVO_OK;
}

int SetLogFilePaths(const char *label, LogChannelSpec (&channels)[kChannelCount]) noexcept {
    for (const LogChannelSpec &channel : channels) {
        int ret = SetChannelPath(channel);
        if (ret != TAVO_OK) {
            printf("Init log: [%s] set %s log name fail. ret = %d\n", label, channel.name, ret);
            return ret;
        }
    }
    return TAVO_OK;
}

}  // namespace tavo

extern "C" int InitLog(int type, int level, const char *path) noexcept {
    if (level > TAVO_LOG_DEBUG || type < TAVO_LOG_TYPE_VORTAN || type > TAVO_LOG_TYPE_BRINDEL) {
        return TAVO_ERR_REFUSED;
    }
    tavo::FillOpLogIdOnce();
    // Kept even if the rest fails, so the console lines change with them.
    g_logWrapper.logLevel = level;
    g_logWrapper.logType = type;
    if (type == TAVO_LOG_TYPE_VORTAN) {
        puts("Init log failed: unsupported log type.");
        return TAVO_ERR_REFUSED;
    }
    const bool proxy = type == TAVO_LOG_TYPE_BRINDEL;
    const Profile &profile = proxy ? kProxy : kAgent;
    WorkArea work;
    int ret = proxy ? PrepareProxy(path, work) : PrepareAgent(path, work);
    if (ret != TAVO_OK) {
        return ret;
    }
    LogChannelSpec channels[kChannelCount];
    for (int i = 0; i < kChannelCount; ++i) {
        channels[i] = {kChannelNames[i], ChannelBuffer(work, i), profile.fileNames[i]};
    }
    ret = tavo::SetLogFilePaths(profile.label, channels);
    if (ret != TAVO_OK) {
        return ret;
    }
    ret = tavo::StoreChannelPaths(profile.label, channels[0].path, channels[1].path,
                                  channels[2].path);
    work.reset();
    if (ret != TAVO_OK) {
        if (proxy) {
            printf("Init log: [Brindel] init log fail, ret = %d\n", ret);
        } else {
            printf("[%s] Init log fail, ret = %d\n", kAgent.label, ret);
        }
        return ret;
    }
    // Only now that every path is checked and stored do the sinks switch, so
    // a failure above leaves the record as it was.
    g_logWrapper.runLogFunc = VortanRunFileLog;
    g_logWrapper.secLogFunc = VortanSecFileLog;
    g_logWrapper.opLogFunc = VortanOpFileLog;
    return TAVO_OK;
}
