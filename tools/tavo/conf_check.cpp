// SPDX-License-Identifier: MIT
// tavo conf check: what InitLog(1, level, FILE) would make of an agent's
// configuration file, found by InitLog's own steps and the library's own
// path checks, without creating a directory or writing a line, and what the
// writer would make of a file already at a channel's name.
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "tavo.h"
#include "tavo/cli.h"

namespace tavo::cli {
namespace {

// Turns the plan of an InitLog call into a readable report. ConfCheck has PlanInitLog fill one
// InitLogPlan, then passes its parts to functions that put them into words; ConfFileProblem alone
// goes back to the disk, to explain a file that could not be opened. The report functions also
// return whether their item is as it should be, and ConfCheck joins these answers into the exit
// status, while the warnings return nothing. Library messages stored in the plan go to standard
// error just before the finding they belong to.
constexpr const char kUsage[] =
    "Usage: tavo conf check FILE [--type 1]\n"
    "\n"
    "Tells what InitLog(1, level, FILE) would do with the agent's configuration FILE,\n"
    "without logging anything or creating a directory: whether FILE can be read (a\n"
    "regular file of 1 to 1048576 bytes, owned by root or the effective user and not\n"
    "writable by group or others), each setting of [TESSAR_LOG] (MaxLogSize, MaxLogFileNum,\n"
    "RunLogPath, SecLogPath, OpLogPath) with its value and whether it applies or the\n"
    "default does, and why; then where each channel's file would go and whether that\n"
    "path passes the library's checks, and whether a file already there would be\n"
    "written to, set aside (its mode lets group or others in, or has a set-id bit) or\n"
    "refused (its type, owner or links). The library's own messages go to standard\n"
    "error. Exit status 0 when every setting applies as written and every file passes,\n"
    "1 otherwise, 2 for a usage error.\n";

// Why the default applies to a setting, as the plan gives it.
std::string WhyNot(const SettingPlan &setting) {
    // ReportLimit words the first two reasons itself, so they have no text here and end in the
    // empty string at the bottom.
    switch (setting.reason) {
        case SettingReason::kApplies:
        case SettingReason::kCapped:
            break;
        case SettingReason::kNotRead:
            return "not read";
        case SettingReason::kMissing:
            return "is missing";
        case SettingReason::kEmpty:
            return "is empty";
        case SettingReason::kSectionEnded:
            return "is missing (the section ends before it)";
        case SettingReason::kLineUnterminated:
            return "is not reached: a line without its line feed comes first (the last line of "
                   "the file without one, a line of more than 4095 bytes, or a NUL byte)";
        case SettingReason::kTooLong:
            return Quoted(setting.text) + " is too long for a number (256 bytes or more)";
        case SettingReason::kNotANumber:
            return Quoted(setting.text) + " is not a usable number (1 to 2^31 - 1)";
        case SettingReason::kUnreadable:
            return "is not read (code " + std::to_string(setting.lookupCode) + ", " +
                   TavoResultText(setting.lookupCode) + ")";
    }
    return {};
}

// What looks like an operator's mistake in a setting InitLog reads; a
// warning, which leaves the exit status alone.
void WarnAbout(const SettingPlan &setting) {
    if (setting.commentLike) {
        printf(
            "warning: %s: %s holds what looks like a comment; only a line that starts with "
            "# is one, so InitLog reads all of it as the value\n",
            setting.key, Quoted(setting.text).c_str());
    }
    // Independent of the test above, so one setting can draw both warnings.
    if (setting.relative) {
        printf(
            "warning: %s: %s is a relative path; InitLog resolves it against the working "
            "directory of the service, not the one this check runs in\n",
            setting.key, Quoted(setting.text).c_str());
    }
}

// The keys of the section that InitLog does not read, with the nearest
// known one.
void WarnAboutUnknownKeys(const InitLogPlan &plan) {
    // The plan lists unknownCount keys one by one; those beyond the list are only counted, in
    // unknownMore, and share a single line below.
    for (int i = 0; i < plan.unknownCount; ++i) {
        const UnknownKey &key = plan.unknown[i];
        printf("warning: line %u: %s is not a key InitLog reads", key.line,
               Quoted(key.name).c_str());
        // With no near match, the line names all five keys instead, so the reader still sees what
        // would be accepted.
        if (key.nearest != nullptr) {
            printf("; the nearest is %s\n", key.nearest);
        } else {
            printf(" (%s, %s, %s, %s or %s)\n", kConfSizeKey, kConfNumKey, kConfDirKeys[0],
                   kConfDirKeys[1], kConfDirKeys[2]);
        }
    }
    if (plan.unknownMore > 0) {
        printf("warning: %d more keys InitLog does not read\n", plan.unknownMore);
    }
}

// One numeric setting: whether it applies as written, or what does.
bool ReportLimit(const SettingPlan &setting) {
    // Widened so that it matches %llu in the three messages, whatever the type of the field.
    const unsigned long long value = setting.value;
    switch (setting.reason) {
        case SettingReason::kApplies:
            printf("%s: %s applies: %llu\n", setting.key, Quoted(setting.text).c_str(), value);
            return true;
        case SettingReason::kCapped:
            printf("%s: %s is over the cap; %llu applies\n", setting.key,
                   Quoted(setting.text).c_str(), value);
            // InitLog works with the cap here and not with the number in the file, so the setting
            // does not count as applying as written.
            return false;
        // Every remaining reason means that value holds the default. A reason added to the enum
        // lands here too, and needs its text in WhyNot.
        default:
            printf("%s: %s; the default %llu applies\n", setting.key, WhyNot(setting).c_str(),
                   value);
            return false;
    }
}

// One directory setting, as InitLog reads it into its channel.
bool ReportDirectory(const SettingPlan &setting) {
    // Finding the text is not enough: reading it into the channel must have succeeded as well,
    // which readCode tells.
    if (setting.reason == SettingReason::kApplies && setting.readCode == TAVO_OK) {
        printf("%s: %s applies\n", setting.key, Quoted(setting.text).c_str());
        return true;
    }
    printf("%s: %s; the default directory applies\n", setting.key, WhyNot(setting).c_str());
    return false;
}

// In the order of the plan's channels, because ReportChannelFile gets one index for both.
constexpr const char *kChannelWords[kPlanChannelCount] = {"run", "security", "operation"};

// What the writer makes of a file that is at a channel's name already:
// written to, set aside on the first line (true: no line is lost), or
// refused on every line (false).
bool CheckExistingFile(const char *word, const ChannelPlan &channel) {
    // existingStat is used only when this error is zero. ENOENT is the good case, since no file is
    // in the way; any other error means that the file's state is unknown.
    if (channel.existingErr != 0) {
        if (channel.existingErr != ENOENT) {
            printf("%s file: cannot be looked at: %s; every line would be refused\n", word,
                   strerror(channel.existingErr));
            return false;
        }
        return true;
    }
    const struct stat &st = channel.existingStat;
    // Keeps the permission, set-id and sticky bits and drops the file type, so a regular file with
    // st_mode 0100644 shows as 0644.
    const unsigned mode = static_cast<unsigned>(st.st_mode & 07777);
    std::string refusal;
    switch (channel.existing) {
        case ExistingLogFile::kWritten:
            return true;
        case ExistingLogFile::kSetAside:
            // A mode with both traits, such as 04644, is described by its set-id bit, which is
            // tested first.
            printf(
                "%s file: exists with mode %04o, %s: the first line sets it aside as a rotated "
                "file of mode 0400, and the lines go to a fresh file of mode 0600\n",
                word, mode,
                (st.st_mode & (S_ISUID | S_ISGID)) != 0 ? "which carries a set-id bit"
                                                        : "which lets group or others in");
            return true;
        case ExistingLogFile::kLink:
            refusal = "is a symbolic link";
            break;
        case ExistingLogFile::kNotAFile:
            refusal = S_ISDIR(st.st_mode) ? "is a directory" : "is not a regular file";
            break;
        case ExistingLogFile::kOtherOwner:
            refusal = "belongs to user " + std::to_string(st.st_uid) +
                      ", neither root nor the effective user " + std::to_string(geteuid());
            break;
        case ExistingLogFile::kSecondName:
            refusal = "has " + std::to_string(st.st_nlink) + " names (hard links)";
            break;
    }
    // Only the refusing cases get this far; the other two have returned above.
    printf("%s file: exists but %s (mode %04o): every line would be refused\n", word,
           refusal.c_str(), mode);
    return false;
}

// Where one channel's file goes and whether the library's checks pass it.
bool ReportChannelFile(int index, const ChannelPlan &channel) {
    // The stages are taken in the order in which they depend on each other: the directory, the
    // path built from it, the checks on that path, then a file already there. A failure returns at
    // once, because the later fields would describe a path that cannot be used.
    const char *word = kChannelWords[index];
    std::string problem;
    switch (channel.dir) {
        case DirState::kGiven:
        case DirState::kDefault:
            break;
        // A path cannot be checked before its directory exists, so the channel counts as not
        // passing and the exit status becomes 1, even if nothing in FILE is wrong.
        case DirState::kDefaultToCreate:
        case DirState::kDefaultCreatedBefore:
            printf(
                "%s file: %s: the default directory does not exist yet; InitLog would "
                "create it (mode 0700), and check the path then\n",
                word, Quoted(channel.path).c_str());
            return false;
        case DirState::kNoHome:
            problem = "HOME is unset or empty";
            break;
        case DirState::kNotFormatted:
        case DirState::kTooLong:
            problem = "the default directory under HOME is longer than 3200 characters";
            break;
        case DirState::kRefused:
            problem = "the default directory " + Quoted(channel.path) +
                      " cannot be used: " + strerror(channel.dirErr);
            break;
    }
    // Still empty for a directory that was given or a default that exists; only the cases that
    // leave no usable directory set it.
    if (!problem.empty()) {
        printf("%s file: none: %s; InitLog fails with code %d (%s)\n", word, problem.c_str(),
               channel.buildCode, TavoResultText(channel.buildCode));
        return false;
    }
    if (channel.buildCode != TAVO_OK) {
        printf(
            "%s file: none: the directory is longer than 3200 characters; InitLog fails "
            "with code %d (%s)\n",
            word, channel.buildCode, TavoResultText(channel.buildCode));
        return false;
    }
    // The library's own messages on the checks go where all of its do.
    fflush(stdout);
    // Printed before the verdict is looked at, so messages on a path that passes are shown too.
    fputs(channel.checkMessages, stderr);
    if (channel.check != CheckState::kPasses) {
        printf("%s file: %s fails the checks with code %d (%s); InitLog fails with it\n", word,
               Quoted(channel.path).c_str(), channel.checkCode, TavoResultText(channel.checkCode));
        // The code alone does not say which check, nor why.
        printf("%s file: why: %s%s\n", word, CheckProblem(channel).c_str(),
               LibrarySaid(channel.checkMessages).c_str());
        return false;
    }
    printf("%s file: %s passes the checks", word, Quoted(channel.path).c_str());
    // The canonical form is mentioned only where it differs as text, for instance because the path
    // runs through a symbolic link.
    if (strcmp(channel.canonical, channel.path) != 0) {
        printf(" (canonical path %s)", Quoted(channel.canonical).c_str());
    }
    printf("\n");
    return CheckExistingFile(word, channel);
}

}  // namespace

namespace {

// What stands at the path when it is no regular file: a FIFO or a device
// opens, has no size and reads as nothing or as endless bytes.
const char *SpecialKind(mode_t mode) {
    if (S_ISFIFO(mode)) {
        return "a FIFO";
    }
    if (S_ISCHR(mode)) {
        return "a character device";
    }
    if (S_ISBLK(mode)) {
        return "a block device";
    }
    if (S_ISSOCK(mode)) {
        return "a socket";
    }
    // Directories and symbolic links end here as well as regular files, so null does not mean
    // "regular"; the callers test for those two separately.
    return nullptr;
}

std::string NotRegular(const char *kind) {
    return std::string("it is ") + kind + ", not a regular file";
}

}  // namespace

// Works in three steps: a special file kind first, then the state the plan recorded, and last the
// directory case, which the states do not cover. The plan's messages are printed whatever the
// outcome.
std::optional<std::string> ConfFileProblem(const std::string &path, const ConfPlan &conf) {
    fflush(stdout);
    fputs(conf.messages, stderr);
    // In these three states the file was never looked at through an open descriptor, so there is
    // no mode to judge. In the others the kind goes before the state: a FIFO with size 0 is called
    // a FIFO, not an empty file.
    if (conf.state != ConfState::kNotOpened && conf.state != ConfState::kNotStated &&
        conf.state != ConfState::kNotGiven) {
        if (const char *kind = SpecialKind(conf.mode)) {
            return NotRegular(kind);
        }
    }
    switch (conf.state) {
        case ConfState::kReadable:
        case ConfState::kNotGiven:
            break;
        case ConfState::kNotOpened: {
            struct stat st;
            // lstat looks at the link itself. With stat, a link to a good file would seem to be a
            // regular file, and the real reason would go unnoticed.
            if (lstat(path.c_str(), &st) != 0) {
                return std::string(strerror(errno));
            }
            if (S_ISLNK(st.st_mode)) {
                return std::string("it is a symbolic link, which the library does not follow");
            }
            if (const char *kind = SpecialKind(st.st_mode)) {
                return NotRegular(kind);
            }
            // The last guess. If access finds nothing wrong either, the general sentence below has
            // to do.
            if (access(path.c_str(), R_OK) != 0) {
                return std::string(strerror(errno));
            }
            return std::string("the library could not open it");
        }
        case ConfState::kNotStated:
            return std::string(strerror(conf.err));
        case ConfState::kBadSize:
            // One state covers both ends of the size range, and zero tells them apart.
            return conf.size == 0 ? std::string("it is empty")
                                  : "it holds " + std::to_string(conf.size) + " bytes, more than " +
                                        std::to_string(kMaxConfFileSize);
        case ConfState::kForeign:
            return "it belongs to uid " + std::to_string(conf.owner) +
                   ", neither root nor the effective user (uid " + std::to_string(geteuid()) +
                   "), so the library does not read it";
        case ConfState::kWritable: {
            // The mask leaves at most four octal digits, so the text needs five bytes with its
            // NUL.
            char mode[8];
            snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(conf.mode & 07777));
            return std::string("group or others may write it (mode ") + mode +
                   "), so the library does not read it";
        }
    }
    // Reached only from the two states that break out of the switch. A directory can be opened for
    // reading like a file, but reading its content then fails with this error.
    if (conf.isDirectory) {
        return std::string(strerror(EISDIR));
    }
    return std::nullopt;
}

int ConfCheck(Args &args) {
    std::optional<std::string_view> type;
    if (std::optional<int> status = OptionsOrExit(args, kUsage, {{"type", 't', &type}})) {
        return *status;
    }
    // A missing option passes. A text that is no number parses to nullopt, which is unequal to the
    // constant, so `--type x` is refused along with `--type 0`.
    if (type && ParseInteger<int>(*type) != TAVO_LOG_TYPE_TESSAR) {
        return UsageError(args, "--type must be 1: only an agent reads a configuration file");
    }
    if (args.size() != 1) {
        return UsageError(args, "expects one FILE");
    }
    std::string path(args.take());
    // Has to come before the plan is made, or the library's messages from that work would not take
    // the route to standard error.
    SendLibraryMessagesToStderr();

    InitLogPlan plan;
    PlanInitLog(TAVO_LOG_TYPE_TESSAR, TAVO_LOG_INFO, path.c_str(), PlanChecks::kMake, plan);
    // Only a lack of memory ends the command here. After any other stop the report goes on and
    // shows what the plan holds.
    if (plan.stop == PlanStop::kNoMemory) {
        return Failure(args, std::string("cannot work out the plan: ") + strerror(plan.stopErr));
    }
    bool asWritten = true;
    // An unreadable file does not end the report: the settings and channels still follow, now with
    // the defaults that InitLog would take.
    if (std::optional<std::string> problem = ConfFileProblem(path, plan.conf)) {
        printf("file: %s cannot be read: %s; InitLog takes every default\n", Quoted(path).c_str(),
               problem->c_str());
        asWritten = false;
    } else {
        printf("file: %s: %lld bytes, read\n", Quoted(path).c_str(),
               static_cast<long long>(plan.conf.size));
    }
    printf("[%s]\n", kAgentLabel);
    // The call stands left of && on purpose. With asWritten first, one failed item would
    // short-circuit the rest and their lines would never be printed. If the size is capped,
    // asWritten turns false here, yet the next ReportLimit still runs and prints, and false &&
    // true keeps the verdict.
    asWritten = ReportLimit(plan.size) && asWritten;
    WarnAbout(plan.size);
    asWritten = ReportLimit(plan.num) && asWritten;
    WarnAbout(plan.num);
    for (const SettingPlan &dir : plan.dirs) {
        // Each directory is followed directly by its own warnings, so the output keeps the two
        // together.
        asWritten = ReportDirectory(dir) && asWritten;
        WarnAbout(dir);
    }
    WarnAboutUnknownKeys(plan);
    for (int i = 0; i < kPlanChannelCount; ++i) {
        // The same order of operands as above, so all channels are reported even after one has
        // failed.
        asWritten = ReportChannelFile(i, plan.channels[i]) && asWritten;
    }
    return asWritten ? kExitOk : kExitFailure;
}

}  // namespace tavo::cli
