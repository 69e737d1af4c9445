// tavo log: writes into a service's log files through the library, so that a
// script's lines share the service's format, locks and rotation.
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "tavo.h"
#include "tavo/cli.h"

namespace tavo::cli {
namespace {

constexpr const char kUsage[] =
    "Usage: tavo log [--type 1|2] [--path PATH] [--level N]\n"
    "                [--channel run|security|operation] [--] [MESSAGE...]\n"
    "\n"
    "Initialises logging as a host of that type does and writes MESSAGE (the words\n"
    "joined by blanks) or, without one, each line of standard input.\n"
    "\n"
    "  --type 1     agent (default): PATH is its configuration file, optional;\n"
    "               section [TESSAR_LOG] gives MaxLogSize, MaxLogFileNum and the\n"
    "               directories RunLogPath, SecLogPath, OpLogPath; without them\n"
    "               the files go to $HOME/.tessar_log/tessar_<channel>.log\n"
    "  --type 2     proxy: PATH is the log directory, required;\n"
    "               files brindel_<channel>.log\n"
    "  --level N    0 CRITICAL, 1 ERROR, 2 WARN, 3 INFO (default), 4 DEBUG\n"
    "  --channel C  run (default), security or operation\n"
    "\n"
    "Each line of a message becomes one log entry; empty lines are skipped, and a\n"
    "line too long for one entry (511 bytes) is split over several. The library's\n"
    "diagnostics go to standard error.\n";

struct Channel {
    std::string_view name;
    void (*log)(int level, const char *format, ...);
    bool stampsIdentity;
};

constexpr Channel kChannels[] = {
    {"run", LogMsg, false},
    {"security", SecLogMsg, false},
    {"operation", OpLogMsg, true},
};

constexpr const char *kModuleNames[] = {"VORTAN", "tessar", "BRINDEL"};
constexpr const char *kLevelTags[] = {"[CRITICAL]", "[ERROR]", "[WARN]", "[INFO]", "[DEBUG]"};

// The writer refuses, rather than cuts, an entry of more than 511 bytes
// "[timestamp] [LEVEL] identity[module] [message]\n"; this is what is left
// for the message.
size_t MessageRoom(int type, int level, bool stampsIdentity) {
    const size_t timestamp = strlen("[2024-03-05-07:08:09] ");
    size_t fixed = timestamp + strlen(kLevelTags[level]) + 1 + 1 + strlen(kModuleNames[type]) +
                   strlen("] [") + strlen("]\n");
    if (stampsIdentity) {
        fixed += strlen(GetOpLogId());
    }
    return fixed < 511 ? 511 - fixed : 0;
}

// Splits at the room's width, but never inside a UTF-8 sequence.
void WriteEntries(const Channel &channel, int level, std::string_view line, size_t room) {
    while (!line.empty()) {
        size_t take = line.size();
        if (take > room) {
            take = room;
            while (take > 0 && (static_cast<unsigned char>(line[take]) & 0xC0) == 0x80) {
                --take;
            }
            if (take == 0) {
                take = room;
            }
        }
        channel.log(level, "%s", std::string(line.substr(0, take)).c_str());
        line.remove_prefix(take);
    }
}

void WriteText(const Channel &channel, int level, std::string_view text, size_t room) {
    while (!text.empty()) {
        size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        WriteEntries(channel, level, line, room);
        if (end == std::string_view::npos) {
            break;
        }
        text.remove_prefix(end + 1);
    }
}

struct LineFree {
    void operator()(char *line) const { free(line); }
};

}  // namespace

int RunLog(Args &args) {
    std::optional<std::string_view> type, path, level, channel;
    if (std::optional<int> status = OptionsOrExit(args, kUsage,
                                                  {{"type", 't', &type},
                                                   {"path", 'p', &path},
                                                   {"level", 'l', &level},
                                                   {"channel", 'c', &channel}})) {
        return *status;
    }
    int logType = TAVO_LOG_TYPE_TESSAR;
    if (type) {
        std::optional<int> parsed = ParseInteger<int>(*type);
        if (!parsed || (*parsed != TAVO_LOG_TYPE_TESSAR && *parsed != TAVO_LOG_TYPE_BRINDEL)) {
            return UsageError(args, "--type must be 1 or 2");
        }
        logType = *parsed;
    }
    int logLevel = TAVO_LOG_INFO;
    if (level) {
        std::optional<int> parsed = ParseInteger<int>(*level);
        if (!parsed || *parsed < TAVO_LOG_CRITICAL || *parsed > TAVO_LOG_DEBUG) {
            return UsageError(args, "--level must be 0 to 4");
        }
        logLevel = *parsed;
    }
    const Channel *target = &kChannels[0];
    if (channel) {
        target = nullptr;
        for (const Channel &candidate : kChannels) {
            if (candidate.name == *channel) {
                target = &candidate;
            }
        }
        if (target == nullptr) {
            return UsageError(args, "--channel must be run, security or operation");
        }
    }
    const bool fromStdin = args.empty();
    std::string message;
    for (bool first = true; !args.empty(); first = false) {
        if (!first) {
            message += ' ';
        }
        message += args.take();
    }
    if (!fromStdin && message.find_first_not_of('\n') == std::string::npos) {
        return UsageError(args, "the message is empty");
    }

    // The library prints its diagnostics on standard output; a tool's
    // diagnostics belong on standard error.
    fflush(stdout);
    dup2(STDERR_FILENO, STDOUT_FILENO);

    std::string pathText = path ? std::string(*path) : std::string();
    // InitLog logs into the default directory when it cannot read an
    // agent's configuration file; whoever names one at the shell means it.
    if (logType == TAVO_LOG_TYPE_TESSAR && path) {
        ConfFile conf;
        if (std::optional<std::string> problem = ConfFileProblem(pathText, conf)) {
            return Failure(args,
                           "cannot read the configuration file '" + pathText + "': " + *problem);
        }
    }
    // The threshold is the most verbose one: the caller asked for this very
    // message, whatever its level.
    int code = InitLog(logType, TAVO_LOG_DEBUG, path ? pathText.c_str() : nullptr);
    if (code != TAVO_OK) {
        // The library's own messages above say what failed; this line adds
        // the path it was given and, for a proxy's directory, why.
        std::string detail;
        if (path) {
            detail = logType == TAVO_LOG_TYPE_BRINDEL ? DirectoryProblem(pathText)
                                                      : " for '" + pathText + "'";
        }
        return LibraryFailure(args, "InitLog", code, detail);
    }
    const size_t room = MessageRoom(logType, logLevel, target->stampsIdentity);
    if (room == 0) {
        return Failure(args, "the operator identity leaves no room for a message");
    }
    if (!fromStdin) {
        WriteText(*target, logLevel, message, room);
        return kExitOk;
    }
    char *raw = nullptr;
    size_t capacity = 0;
    ssize_t length;
    while ((length = getline(&raw, &capacity, stdin)) >= 0) {
        WriteText(*target, logLevel, std::string_view(raw, static_cast<size_t>(length)), room);
    }
    std::unique_ptr<char, LineFree> owner(raw);
    if (ferror(stdin)) {
        return Failure(args, "reading standard input failed");
    }
    return kExitOk;
}

}  // namespace tavo::cli
