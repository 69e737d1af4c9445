// SPDX-License-Identifier: MIT
#include "init/plan.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "config/config.h"
#include "init/conf_findings.h"
#include "init/init_log.h"
#include "init/log_settings.h"
#include "log/log_internal.h"
#include "log/messages.h"
#include "logfile/channels.h"
#include "logfile/path_safety.h"
#include "logfile/writer.h"
#include "secure/securec.h"
#include "tavo.h"

namespace tavo {

namespace {

constexpr const char kDefaultDirName[] = ".tessar_log";
constexpr const char *kProxyFileNames[kPlanChannelCount] = {
    "brindel_run.log", "brindel_security.log", "brindel_operation.log"};

// The plan's one allocation. The channel paths come first: they are
// InitLog's work area, which it has always allocated at this point.
constexpr size_t kMessageSize = 8192;
struct Storage {
    char paths[kPlanChannelCount][kChannelPathSize];
    char texts[2 + kPlanChannelCount][kChannelPathSize];
    char canonical[kPlanChannelCount][kPathBufferSize];
    char confMessages[kMessageSize];
    char checkMessages[kPlanChannelCount][kMessageSize];
};

// Closes the configuration stream it holds.
class ConfStream {
  public:
    ConfStream() = default;
    ~ConfStream() { CloseStream(&file_); }
    ConfStream(const ConfStream &) = delete;
    ConfStream &operator=(const ConfStream &) = delete;
    FILE *get() const noexcept { return file_; }
    void reset(FILE *file) noexcept {
        CloseStream(&file_);
        file_ = file;
    }

  private:
    FILE *file_ = nullptr;
};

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

// Opens the configuration file as InitLog does, keeping it in conf only
// when it may be read; the open's messages are captured, not printed. The
// file names the log directories and limits of a service that often runs as
// root: one that another user owns, or that group or others may write,
// would let them send the service's lines where they like and rotate them
// away, so it is not read, as for the default log directory.
void OpenConf(const char *path, char *messages, ConfStream &conf, ConfPlan &plan) {
    {
        MessageCapture capture(messages, kMessageSize);
        conf.reset(OpenReadStream(path, "r"));
    }
    plan.messages = messages;
    if (conf.get() == nullptr) {
        plan.state = ConfState::kNotOpened;
        return;
    }
    struct stat st;
    if (fstat(fileno(conf.get()), &st) != 0) {
        plan.state = ConfState::kNotStated;
        plan.err = errno;
        conf.reset(nullptr);
        return;
    }
    plan.owner = st.st_uid;
    plan.mode = st.st_mode;
    if (st.st_uid != 0 && st.st_uid != geteuid()) {
        plan.state = ConfState::kForeign;
    } else if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        plan.state = ConfState::kWritable;
    } else if (st.st_size <= 0 || st.st_size > kMaxConfFileSize) {
        plan.state = ConfState::kBadSize;
        plan.size = st.st_size;
    } else {
        plan.state = ConfState::kReadable;
        plan.size = st.st_size;
        plan.isDirectory = S_ISDIR(st.st_mode);
        return;
    }
    conf.reset(nullptr);
}

// The plain lookup of a key, which says why a reader refused it.
void LookUp(FILE *conf, SettingPlan &setting, char *text) {
    // An empty value stores the empty text; a missing key leaves the buffer
    // alone, so a first byte other than NUL tells the two apart.
    text[0] = '?';
    setting.lookupCode =
        ConfigString(kAgentLabel, setting.key, conf, text, static_cast<int>(kChannelPathSize));
    switch (setting.lookupCode) {
        case TAVO_OK:
            setting.reason = SettingReason::kApplies;
            setting.text = text;
            return;
        case TAVO_ERR_STEP:
            setting.reason = text[0] == '\0' ? SettingReason::kEmpty : SettingReason::kMissing;
            break;
        case TAVO_ERR_CONF_SECTION_END:
            setting.reason = SettingReason::kSectionEnded;
            break;
        case TAVO_ERR_CONF_NO_NEWLINE:
            setting.reason = SettingReason::kLineUnterminated;
            break;
        default:
            setting.reason = SettingReason::kUnreadable;
            break;
    }
    text[0] = '\0';
}

// A directory's lookups all fail, as if every key were missing; its
// settings are told as not read.
void PlanLimit(FILE *conf, bool isDirectory, const char *key, uint64_t cap, uint64_t current,
               char *text, SettingPlan &setting) {
    setting.key = key;
    setting.value = current;
    if (conf == nullptr) {
        return;
    }
    if (!isDirectory) {
        LookUp(conf, setting, text);
        setting.commentLike = LooksLikeComment(setting.text);
    }
    setting.readCode = ReadLogLimit(conf, kAgentLabel, key, cap, &setting.value);
    if (setting.readCode == TAVO_OK) {
        int written = 0;
        (void)ConfigInteger(kAgentLabel, key, conf, &written);
        if (setting.value != static_cast<uint64_t>(written)) {
            setting.reason = SettingReason::kCapped;
        }
    } else if (setting.reason == SettingReason::kApplies) {
        int number = 0;
        setting.reason = ConfigInteger(kAgentLabel, key, conf, &number) == TAVO_ERR_STRCPY
                             ? SettingReason::kTooLong
                             : SettingReason::kNotANumber;
    }
}

// A refused lookup leaves its zero-filled buffer empty, which selects the
// default directory for that channel.
void PlanDir(FILE *conf, bool isDirectory, const char *key, char *text, char *dir,
             SettingPlan &setting) {
    setting.key = key;
    if (conf == nullptr) {
        return;
    }
    if (!isDirectory) {
        LookUp(conf, setting, text);
        setting.commentLike = LooksLikeComment(setting.text);
        setting.relative = setting.text[0] != '\0' && setting.text[0] != '/';
    }
    setting.readCode = ReadLogDir(conf, kAgentLabel, key, dir, static_cast<int>(kChannelPathSize));
}

void PlanChecksOf(ChannelPlan &channel, char *canonical, char *messages) {
    if (channel.buildCode != TAVO_OK) {
        return;
    }
    if (channel.dir == DirState::kDefaultToCreate ||
        channel.dir == DirState::kDefaultCreatedBefore) {
        channel.check = CheckState::kDeferred;
        return;
    }
    {
        MessageCapture capture(messages, kMessageSize);
        channel.checkCode =
            CheckChannelPath(channel.path, canonical, kPathBufferSize, &channel.failedStep);
    }
    channel.checkMessages = messages;
    channel.check = channel.checkCode == TAVO_OK ? CheckState::kPasses : CheckState::kFails;
    if (channel.check != CheckState::kPasses) {
        return;
    }
    channel.canonical = canonical;
    if (lstat(canonical, &channel.existingStat) == 0) {
        channel.existingErr = 0;
        channel.existing = JudgeExistingLogFile(channel.existingStat);
    } else {
        channel.existingErr = errno;
    }
}

// The code InitLog returns: the first channel whose path cannot be built,
// else the first that fails its checks.
int ResultOf(const InitLogPlan &plan) {
    for (const ChannelPlan &channel : plan.channels) {
        if (channel.buildCode != TAVO_OK) {
            return channel.buildCode;
        }
    }
    for (const ChannelPlan &channel : plan.channels) {
        if (channel.check == CheckState::kFails) {
            return channel.checkCode;
        }
    }
    return TAVO_OK;
}

}  // namespace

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

void PlanDefaultDir(ChannelPlan &channel, bool createdBefore) noexcept {
    char *dir = channel.path;
    const char *home = secure_getenv("HOME");
    if (home == nullptr || home[0] == '\0') {
        channel.dir = DirState::kNoHome;
        return;
    }
    if (sprintf_s(dir, kChannelPathSize, "%s/%s", home, kDefaultDirName) <= 0) {
        channel.dir = DirState::kNotFormatted;
        return;
    }
    if (strlen(dir) > kMaxLogDirLen) {
        channel.dir = DirState::kTooLong;
        return;
    }
    errno = 0;
    if (access(dir, R_OK | W_OK) == 0) {
        channel.dirErr = DefaultDirRefusal(dir);
    } else if (errno == ENOENT) {
        channel.dir = createdBefore ? DirState::kDefaultCreatedBefore : DirState::kDefaultToCreate;
        return;
    } else {
        channel.dirErr = errno;
    }
    channel.dir = channel.dirErr == 0 ? DirState::kDefault : DirState::kRefused;
}

void PlanChannelPath(ChannelPlan &channel, bool createdBefore) noexcept {
    channel.dir = DirState::kGiven;
    if (channel.path[0] == '\0') {
        PlanDefaultDir(channel, createdBefore);
        if (channel.dir != DirState::kDefault && channel.dir != DirState::kDefaultToCreate &&
            channel.dir != DirState::kDefaultCreatedBefore) {
            channel.buildCode = TAVO_ERR_HOME_DIR;
            return;
        }
    }
    channel.dirLength = strnlen(channel.path, kChannelPathSize);
    channel.buildCode = AppendLogFileName(channel.path, channel.fileName);
}

void PlanInitLog(int type, int level, const char *path, PlanChecks checks,
                 InitLogPlan &plan) noexcept {
    plan.type = type;
    plan.level = level;
    if (level > TAVO_LOG_DEBUG || type < TAVO_LOG_TYPE_VORTAN || type > TAVO_LOG_TYPE_BRINDEL) {
        plan.stop = PlanStop::kBadArguments;
        plan.result = TAVO_ERR_REFUSED;
        return;
    }
    if (type == TAVO_LOG_TYPE_VORTAN) {
        plan.stop = PlanStop::kUnsupportedType;
        plan.result = TAVO_ERR_REFUSED;
        return;
    }
    const bool proxy = type == TAVO_LOG_TYPE_BRINDEL;
    plan.label = proxy ? "BRINDEL_LOG" : kAgentLabel;
    if (proxy && path == nullptr) {
        plan.stop = PlanStop::kNoProxyDir;
        plan.result = TAVO_ERR_NO_LOG_DIR;
        return;
    }
    plan.storage.reset(static_cast<char *>(calloc(1, sizeof(Storage))));
    if (!plan.storage) {
        plan.stop = PlanStop::kNoMemory;
        plan.stopErr = errno;
        plan.result = TAVO_ERR_NOMEM;
        return;
    }
    Storage &store = *reinterpret_cast<Storage *>(plan.storage.get());
    const char *const *fileNames = proxy ? kProxyFileNames : kAgentFileNames;
    for (int i = 0; i < kPlanChannelCount; ++i) {
        plan.channels[i].name = kChannelNames[i];
        plan.channels[i].fileName = fileNames[i];
        plan.channels[i].path = store.paths[i];
    }
    plan.size.key = kConfSizeKey;
    plan.size.value = g_maxLogSize;
    plan.num.key = kConfNumKey;
    plan.num.value = g_maxLogFileNum;
    if (proxy) {
        // The NUL is copied too, so a directory of 4096 characters or more
        // does not fit its buffer.
        size_t count = strlen(path) + 1;
        for (int i = 0; i < kPlanChannelCount; ++i) {
            if (memcpy_s(store.paths[i], sizeof store.paths[i], path, count) != 0) {
                plan.stop = PlanStop::kCopyFailed;
                plan.result = TAVO_ERR_MEMCPY;
                return;
            }
        }
    } else {
        ConfStream conf;
        if (path != nullptr) {
            OpenConf(path, store.confMessages, conf, plan.conf);
        }
        const bool isDirectory = plan.conf.isDirectory;
        PlanLimit(conf.get(), isDirectory, kConfSizeKey, kMaxLogSizeCap, g_maxLogSize,
                  store.texts[0], plan.size);
        PlanLimit(conf.get(), isDirectory, kConfNumKey, kMaxLogFileNumCap, g_maxLogFileNum,
                  store.texts[1], plan.num);
        if (conf.get() != nullptr && !isDirectory) {
            NoteUnknownKeys(conf.get(), plan);
        }
        for (int i = 0; i < kPlanChannelCount; ++i) {
            PlanDir(conf.get(), isDirectory, kConfDirKeys[i], store.texts[2 + i], store.paths[i],
                    plan.dirs[i]);
        }
    }
    bool toCreate = false;
    for (ChannelPlan &channel : plan.channels) {
        PlanChannelPath(channel, toCreate);
        toCreate = toCreate || channel.dir == DirState::kDefaultToCreate;
    }
    if (checks == PlanChecks::kMake) {
        for (int i = 0; i < kPlanChannelCount; ++i) {
            PlanChecksOf(plan.channels[i], store.canonical[i], store.checkMessages[i]);
        }
    }
    plan.result = ResultOf(plan);
}

size_t FileLineRoom(int type, int level, int channel) noexcept {
    return LineMessageRoom(channel, ModuleName(type), level);
}

}  // namespace tavo
