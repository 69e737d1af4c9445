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

#include "init/init_log.h"
#include "logfile/path_safety.h"
#include "tavo.h"
#include "tavo/cli.h"

namespace tavo::cli {
namespace {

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

// The text of a key as the library finds it. found is false for a key that
// is missing, or not reached; why says which.
struct Lookup {
    bool found = false;
    std::string text;
    std::string why;
};

Lookup LookUp(FILE *conf, const char *key) {
    Lookup lookup;
    if (conf == nullptr) {
        lookup.why = "not read";
        return lookup;
    }
    // An empty value stores the empty text; a missing key leaves the buffer
    // alone, so a first byte other than NUL tells the two apart.
    char value[kChannelPathSize] = {'?'};
    int code = ConfigGetString(kAgentLabel, key, conf, value, sizeof value);
    switch (code) {
        case TAVO_OK:
            lookup.found = true;
            lookup.text = value;
            break;
        case TAVO_ERR_STEP:
            lookup.why = value[0] == '\0' ? "is empty" : "is missing";
            break;
        case TAVO_ERR_CONF_SECTION_END:
            lookup.why = "is missing (the section ends before it)";
            break;
        case TAVO_ERR_CONF_NO_NEWLINE:
            lookup.why =
                "is not reached: a line without its line feed comes first (the last line of "
                "the file without one, a line of more than 4095 bytes, or a NUL byte)";
            break;
        default:
            lookup.why =
                "is not read (code " + std::to_string(code) + ", " + TavoResultText(code) + ")";
            break;
    }
    return lookup;
}

// One numeric setting: the library's own reader decides whether it applies
// and what value it takes; the lookups only explain its answer.
bool CheckNumber(FILE *conf, const char *key, uint64_t &setting,
                 int (*read)(FILE *, const char *, const char *)) {
    Lookup lookup = LookUp(conf, key);
    const uint64_t before = setting;
    if (conf != nullptr && read(conf, kAgentLabel, key) == TAVO_OK) {
        const uint64_t applied = setting;
        setting = before;
        int written = 0;
        (void)ConfigGetInteger(kAgentLabel, key, conf, &written);
        if (applied != static_cast<uint64_t>(written)) {
            printf("%s: %s is over the cap; %llu applies\n", key, Quoted(lookup.text).c_str(),
                   static_cast<unsigned long long>(applied));
            return false;
        }
        printf("%s: %s applies: %llu\n", key, Quoted(lookup.text).c_str(),
               static_cast<unsigned long long>(applied));
        return true;
    }
    setting = before;
    std::string why = lookup.why;
    if (lookup.found) {
        int number = 0;
        int code = ConfigGetInteger(kAgentLabel, key, conf, &number);
        why = Quoted(lookup.text) + (code == TAVO_ERR_STRCPY
                                         ? " is too long for a number (256 bytes or more)"
                                         : " is not a usable number (1 to 2^31 - 1)");
    }
    printf("%s: %s; the default %llu applies\n", key, why.c_str(),
           static_cast<unsigned long long>(before));
    return false;
}

// One directory setting into its channel's buffer, as InitLog reads it.
bool CheckDirectory(FILE *conf, int channel, char *dir) {
    const char *key = kConfDirKeys[channel];
    Lookup lookup = LookUp(conf, key);
    if (conf != nullptr) {
        (void)GetLogPathFromConfFile(conf, kAgentLabel, key, dir,
                                     static_cast<int>(kChannelPathSize));
    }
    if (dir[0] != '\0') {
        printf("%s: %s applies\n", key, Quoted(dir).c_str());
        return true;
    }
    printf("%s: %s; the default directory applies\n", key, lookup.why.c_str());
    return false;
}

constexpr const char *kChannelWords[kChannelCount] = {"run", "security", "operation"};

// What the writer makes of a file that is at a channel's name already:
// written to, set aside on the first line (true: no line is lost), or
// refused on every line (false).
bool CheckExistingFile(const char *word, const char *path) {
    struct stat st;
    if (lstat(path, &st) != 0) {
        if (errno != ENOENT) {
            printf("%s file: cannot be looked at: %s; every line would be refused\n", word,
                   strerror(errno));
            return false;
        }
        return true;
    }
    const unsigned mode = static_cast<unsigned>(st.st_mode & 07777);
    std::string refusal;
    switch (JudgeExistingLogFile(st)) {
        case ExistingLogFile::kWritten:
            return true;
        case ExistingLogFile::kSetAside:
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
    printf("%s file: exists but %s (mode %04o): every line would be refused\n", word,
           refusal.c_str(), mode);
    return false;
}

// Where one channel's file goes and whether the library's checks pass it.
bool CheckChannelFile(int channel, char *path) {
    const char *word = kChannelWords[channel];
    if (path[0] == '\0') {
        DefaultDirProbe probe = ProbeDefaultDir(path);
        std::string problem;
        switch (probe.state) {
            case DefaultDirState::kUsable:
                break;
            case DefaultDirState::kMissing:
                (void)AppendLogFileName(path, kAgentFileNames[channel]);
                printf(
                    "%s file: %s: the default directory does not exist yet; InitLog would "
                    "create it (mode 0700), and check the path then\n",
                    word, Quoted(path).c_str());
                return false;
            case DefaultDirState::kNoHome:
                problem = "HOME is unset or empty";
                break;
            case DefaultDirState::kNotFormatted:
            case DefaultDirState::kTooLong:
                problem = "the default directory under HOME is longer than 3200 characters";
                break;
            case DefaultDirState::kRefused:
                problem = "the default directory " + Quoted(path) +
                          " cannot be used: " + strerror(probe.err);
                break;
        }
        if (!problem.empty()) {
            printf("%s file: none: %s; InitLog fails with code %d (%s)\n", word, problem.c_str(),
                   TAVO_ERR_HOME_DIR, TavoResultText(TAVO_ERR_HOME_DIR));
            return false;
        }
    }
    int code = AppendLogFileName(path, kAgentFileNames[channel]);
    if (code != TAVO_OK) {
        printf(
            "%s file: none: the directory is longer than 3200 characters; InitLog fails "
            "with code %d (%s)\n",
            word, code, TavoResultText(code));
        return false;
    }
    // The checks VortanInitLog makes, in its order.
    char canonical[kPathBufferSize] = {};
    {
        LibraryOutputToStderr redirect;
        code = VortanPathCheck(path);
        if (code == TAVO_OK) {
            code = CheckLogFileAccess(path);
        }
        if (code == TAVO_OK) {
            code = VortanGetRealPath(path, canonical, sizeof canonical);
        }
    }
    if (code != TAVO_OK) {
        printf("%s file: %s fails the checks with code %d (%s); InitLog fails with it\n", word,
               Quoted(path).c_str(), code, TavoResultText(code));
        return false;
    }
    printf("%s file: %s passes the checks", word, Quoted(path).c_str());
    if (strcmp(canonical, path) != 0) {
        printf(" (canonical path %s)", Quoted(canonical).c_str());
    }
    printf("\n");
    return CheckExistingFile(word, canonical);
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
    return nullptr;
}

std::string NotRegular(const char *kind) {
    return std::string("it is ") + kind + ", not a regular file";
}

}  // namespace

std::optional<std::string> ConfFileProblem(const std::string &path, ConfFile &conf) {
    ConfFileProbe probe;
    {
        LibraryOutputToStderr redirect;
        probe = OpenAgentConf(path.c_str(), conf);
    }
    if (probe.state != ConfFileState::kNotOpened && probe.state != ConfFileState::kNotStated) {
        if (const char *kind = SpecialKind(probe.mode)) {
            conf.reset(nullptr);
            return NotRegular(kind);
        }
    }
    switch (probe.state) {
        case ConfFileState::kReadable:
            break;
        case ConfFileState::kNotOpened: {
            struct stat st;
            if (lstat(path.c_str(), &st) != 0) {
                return std::string(strerror(errno));
            }
            if (S_ISLNK(st.st_mode)) {
                return std::string("it is a symbolic link, which the library does not follow");
            }
            if (const char *kind = SpecialKind(st.st_mode)) {
                return NotRegular(kind);
            }
            if (access(path.c_str(), R_OK) != 0) {
                return std::string(strerror(errno));
            }
            return std::string("the library could not open it");
        }
        case ConfFileState::kNotStated:
            return std::string(strerror(probe.err));
        case ConfFileState::kBadSize:
            return probe.size == 0 ? std::string("it is empty")
                                   : "it holds " + std::to_string(probe.size) +
                                         " bytes, more than " + std::to_string(kMaxConfFileSize);
        case ConfFileState::kForeign:
            return "it belongs to uid " + std::to_string(probe.owner) +
                   ", neither root nor the effective user (uid " + std::to_string(geteuid()) +
                   "), so the library does not read it";
        case ConfFileState::kWritable: {
            char mode[8];
            snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(probe.mode & 07777));
            return std::string("group or others may write it (mode ") + mode +
                   "), so the library does not read it";
        }
    }
    // A directory opens and has a size; only reading it fails, and then
    // every lookup answers as if its key were missing.
    struct stat st;
    if (fstat(fileno(conf.get()), &st) == 0 && S_ISDIR(st.st_mode)) {
        conf.reset(nullptr);
        return std::string(strerror(EISDIR));
    }
    return std::nullopt;
}

int ConfCheck(Args &args) {
    std::optional<std::string_view> type;
    if (std::optional<int> status = OptionsOrExit(args, kUsage, {{"type", 't', &type}})) {
        return *status;
    }
    if (type && ParseInteger<int>(*type) != TAVO_LOG_TYPE_TESSAR) {
        return UsageError(args, "--type must be 1: only an agent reads a configuration file");
    }
    if (args.size() != 1) {
        return UsageError(args, "expects one FILE");
    }
    std::string path(args.take());
    SendLibraryMessagesToStderr();

    ConfFile conf;
    bool asWritten = true;
    if (std::optional<std::string> problem = ConfFileProblem(path, conf)) {
        printf("file: %s cannot be read: %s; InitLog takes every default\n", Quoted(path).c_str(),
               problem->c_str());
        asWritten = false;
    } else {
        struct stat st;
        long long size = fstat(fileno(conf.get()), &st) == 0 ? st.st_size : -1;
        printf("file: %s: %lld bytes, read\n", Quoted(path).c_str(), size);
    }
    printf("[%s]\n", kAgentLabel);
    asWritten =
        CheckNumber(conf.get(), kConfSizeKey, g_maxLogSize, ConfGetLogSizeInfo) && asWritten;
    asWritten =
        CheckNumber(conf.get(), kConfNumKey, g_maxLogFileNum, ConfGetLogNumInfo) && asWritten;
    char dirs[kChannelCount][kChannelPathSize] = {};
    for (int i = 0; i < kChannelCount; ++i) {
        asWritten = CheckDirectory(conf.get(), i, dirs[i]) && asWritten;
    }
    for (int i = 0; i < kChannelCount; ++i) {
        asWritten = CheckChannelFile(i, dirs[i]) && asWritten;
    }
    return asWritten ? kExitOk : kExitFailure;
}

}  // namespace tavo::cli
