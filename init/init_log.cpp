// SPDX-License-Identifier: MIT
#include "init/init_log.h"

#include <errno.h>
#include <sys/stat.h>

#include "log/log_internal.h"
#include "log/messages.h"
#include "logfile/channels.h"
#include "secure/securec.h"
#include "tavo.h"

namespace {

using tavo::ChannelPlan;
using tavo::ConfState;
using tavo::DirState;
using tavo::InitLogPlan;
using tavo::PlanStop;
using tavo::Say;
using tavo::SayF;
using tavo::SettingPlan;

// Says why InitLog ends before any setting; false when it goes on.
bool SayStop(const InitLogPlan &plan) {
    const bool proxy = plan.type == TAVO_LOG_TYPE_BRINDEL;
    // Each stop but kNone ends InitLog, even kBadArguments, which has no message and which InitLog
    // returns on before it gets here.
    switch (plan.stop) {
        case PlanStop::kNone:
            return false;
        case PlanStop::kBadArguments:
            break;
        case PlanStop::kUnsupportedType:
            Say("Init log failed: unsupported log type.");
            break;
        case PlanStop::kNoProxyDir:
            Say("Init log: [Brindel] log dir is null.");
            break;
        case PlanStop::kNoMemory:
            if (proxy) {
                Say("Init log: [Brindel] Failed to allocate memory for logPath.");
            } else {
                SayF("Init log: [%s] Failed allocate memory for logPaths, errno = %d\n",
                     tavo::kAgentLabel, plan.stopErr);
            }
            break;
        case PlanStop::kCopyFailed:
            Say("[Brindel] Init log failed, memcpy error.");
            break;
    }
    return true;
}

// A setting the file does not give keeps its default, and says so.
void ApplyLimit(const SettingPlan &setting, uint64_t &global, const char *what) {
    if (setting.readCode == TAVO_OK) {
        global = setting.value;
    } else if (setting.readCode == TAVO_ERR_STEP) {
        // Only a key that gave no usable number is told. Another failing code leaves the global
        // alone without a line.
        SayF("[%s] %s will use default parameter.\n", tavo::kAgentLabel, what);
    }
}

// A configuration file that cannot be read is no failure: every setting it
// would have given keeps its default.
void ApplyAgentConf(const InitLogPlan &plan) {
    switch (plan.conf.state) {
        case ConfState::kNotGiven:
            return;
        case ConfState::kReadable:
            break;
        case ConfState::kNotOpened:
            // The captured messages go through "%s", so a percent sign in them is not taken for a
            // conversion.
            SayF("%s", plan.conf.messages);
            Say("Failed to open conf file when parse conf params.");
            return;
        case ConfState::kNotStated:
            SayF("Failed to stat file, errno = %d.", plan.conf.err);
            return;
        case ConfState::kBadSize:
            SayF("The length of conf file is 0 or exceeds the maximum value.");
            return;
        case ConfState::kForeign:
            SayF(
                "The conf file belongs to uid %u, neither root nor the effective user; it is "
                "not read.\n",
                static_cast<unsigned>(plan.conf.owner));
            return;
        case ConfState::kWritable:
            // The mask drops the file type bits: a regular file of mode 0100664 is shown as 0664.
            SayF("The conf file can be written by group or others (mode %04o); it is not read.\n",
                 static_cast<unsigned>(plan.conf.mode & 07777));
            return;
    }
    // Only a readable file gets this far. Its directories need no step here, because the plan has
    // already put them into the channel paths.
    ApplyLimit(plan.size, g_maxLogSize, "LogSize");
    ApplyLimit(plan.num, g_maxLogFileNum, "LogNum");
}

}  // namespace

namespace tavo {

// Carries out what PlanChannelPath decided for one channel. The only change it makes on disk is
// the mkdir; the other cases just print, and the code comes from the plan unless that mkdir fails.
int ApplyChannelPath(const char *label, const ChannelPlan &channel) noexcept {
    int code = channel.buildCode;
    switch (channel.dir) {
        case DirState::kGiven:
        case DirState::kDefault:
        // Nothing to create: an earlier channel of the same plan makes the directory, so channels
        // must be applied in the order they were planned.
        case DirState::kDefaultCreatedBefore:
            break;
        // With a path of "/home/u/.tessar_log/x.log", dirLength is 19 and dir becomes
        // "/home/u/.tessar_log". The zero-filled buffer supplies the terminator that the copy
        // leaves out.
        case DirState::kDefaultToCreate: {
            // The plan has appended the file name since: the directory is
            // what stands before it.
            char dir[kChannelPathSize] = {};
            (void)memcpy_s(dir, sizeof dir, channel.path, channel.dirLength);
            // One level only: a HOME that does not exist is not made up here.
            if (mkdir(dir, 0700) != 0) {
                SayF("Failed to create log dir, errno = %d.\n", errno);
                code = TAVO_ERR_HOME_DIR;
            }
            break;
        }
        // For this case and the three below, PlanChannelPath has set buildCode to
        // TAVO_ERR_HOME_DIR, so after their own message they go on to the general failure line at
        // the end.
        case DirState::kNoHome:
            Say("Failed to get home path.");
            break;
        case DirState::kNotFormatted:
            Say("Init log: sprintf_s fail.");
            break;
        case DirState::kTooLong:
            Say("Init log: failed to init, log path too long.");
            break;
        case DirState::kRefused:
            // dirErr is the errno of a failed access() or what DefaultDirRefusal gave, such as
            // EPERM for a directory that group or others may write.
            SayF("No permission to perform operations on the home directory, errno = %d.\n",
                 channel.dirErr);
            break;
    }
    if (code == TAVO_OK) {
        return TAVO_OK;
    }
    // These two codes come from AppendLogFileName, which prints nothing itself. TAVO_ERR_HOME_DIR
    // has had its message in the switch above.
    if (code == TAVO_ERR_INVALID) {
        Say("Init log: failed to init, log path too long.");
    } else if (code == TAVO_ERR_FORMAT) {
        Say("Init log: sprintf fail.");
    }
    SayF("Init log: [%s] set %s log name fail. ret = %d\n", label, channel.name, code);
    return code;
}

int SetLogFilePaths(const char *label, LogChannelSpec (&channels)[kPlanChannelCount]) noexcept {
    for (const LogChannelSpec &given : channels) {
        ChannelPlan channel;
        channel.name = given.name;
        channel.path = given.path;
        channel.fileName = given.fileName;
        // createdBefore can be false for every channel, because each one is applied before the
        // next is planned: a default directory made for the first is already there when the second
        // looks for it.
        PlanChannelPath(channel, false);
        int ret = ApplyChannelPath(label, channel);
        if (ret != TAVO_OK) {
            return ret;
        }
    }
    return TAVO_OK;
}

}  // namespace tavo

// Works out the whole plan first, then applies it in order: level and type, limits, channel paths,
// and last the sinks. A failure returns at once and undoes none of the earlier steps, so new
// limits or a created directory stay.
extern "C" int InitLog(int type, int level, const char *path) noexcept {
    InitLogPlan plan;
    tavo::PlanInitLog(type, level, path, tavo::PlanChecks::kSkip, plan);
    // Returns before any global is touched, so refused arguments leave the level and type in force
    // as they were.
    if (plan.stop == PlanStop::kBadArguments) {
        return plan.result;
    }
    tavo::FillOpLogIdOnce();
    // Kept even if the rest fails, so the console lines change with them.
    g_logWrapper.logLevel = level;
    g_logWrapper.logType = type;
    if (SayStop(plan)) {
        return plan.result;
    }
    ApplyAgentConf(plan);
    // All channels were planned before any directory was made. When all three use a missing
    // default directory, the first is kDefaultToCreate and the others kDefaultCreatedBefore, so
    // mkdir runs once.
    for (const ChannelPlan &channel : plan.channels) {
        int ret = tavo::ApplyChannelPath(plan.label, channel);
        if (ret != TAVO_OK) {
            return ret;
        }
    }
    const ChannelPlan(&channels)[tavo::kPlanChannelCount] = plan.channels;
    int ret =
        tavo::StoreChannelPaths(plan.label, channels[0].path, channels[1].path, channels[2].path);
    // The channel paths point into this storage, so it can go only after StoreChannelPaths has
    // returned, and no path of the plan may be read from here on. The label lies outside it and
    // can still be printed.
    plan.storage.reset();
    if (ret != TAVO_OK) {
        if (type == TAVO_LOG_TYPE_BRINDEL) {
            SayF("Init log: [Brindel] init log fail, ret = %d\n", ret);
        } else {
            SayF("[%s] Init log fail, ret = %d\n", plan.label, ret);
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
