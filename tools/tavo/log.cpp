// SPDX-License-Identifier: MIT
// tavo log: writes into a service's log files through the library, so that a
// script's lines share the service's format, locks and rotation.
#include <stdio.h>
#include <string.h>
#include <strings.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "tavo.h"
#include "tavo/cli.h"

namespace tavo::cli {
namespace {

constexpr const char kUsage[] =
    "Usage: tavo log [--type 1|2] [--path PATH] [--level N|NAME]\n"
    "                [--channel run|security|operation] [--] [MESSAGE...]\n"
    "\n"
    "Initialises logging as a host of that type does and writes MESSAGE (the words\n"
    "joined by blanks) or, without one, each line of standard input.\n"
    "\n"
    "  --type 1     agent (default): PATH is its configuration file, optional, and\n"
    "               must be readable when given; section [TESSAR_LOG] gives\n"
    "               MaxLogSize, MaxLogFileNum and the directories RunLogPath,\n"
    "               SecLogPath, OpLogPath; without them the files go to\n"
    "               $HOME/.tessar_log/tessar_<channel>.log\n"
    "  --type 2     proxy: PATH is the log directory, required;\n"
    "               files brindel_<channel>.log\n"
    "  --level L    0 CRITICAL, 1 ERROR, 2 WARN, 3 INFO (default), 4 DEBUG, by number\n"
    "               or by name in any case (warn, INFO)\n"
    "  --channel C  run (default), security or operation\n"
    "\n"
    "Each line of a message becomes one log entry; empty lines are skipped, and a\n"
    "line too long for one entry (511 bytes) is split over several, said on standard\n"
    "error. A NUL byte ends what is written of its line, also said, and the exit\n"
    "status is then 1, as it is when an entry could not be written to the log file\n"
    "(said too). The library's diagnostics go to standard error.\n";

struct Channel {
    std::string_view name;
    void (*log)(int level, const char *format, ...);
};

// In the library's order of the channels, which FileLineRoom takes.
constexpr Channel kChannels[] = {
    {"run", LogMsg},
    {"security", SecLogMsg},
    {"operation", OpLogMsg},
};

// Turns text into log entries one byte at a time, holding no more than one
// entry of it, so that an endless line (`tavo log < /dev/zero`) costs no
// memory: a line longer than an entry is split over several, never inside a
// UTF-8 sequence, and a NUL byte, which a log line cannot carry, ends what
// is written of its line. Both are said on standard error.
class EntryWriter {
  public:
    EntryWriter(const Args &args, const Channel &channel, int level, size_t room)
        : args_(args), channel_(channel), level_(level), room_(room) {
        piece_.reserve(room + 1);
    }

    void put(char c) {
        if (c == '\n') {
            endLine();
            return;
        }
        if (skipping_) {
            return;
        }
        if (c == '\0') {
            emit(piece_.size());
            fprintf(stderr,
                    "%s: line %zu holds a NUL byte; the rest of that line is not written.\n",
                    args_.command().c_str(), line_);
            skipping_ = true;
            lost_ = true;
            return;
        }
        piece_.push_back(c);
        width_ += EscapedWidth(static_cast<unsigned char>(c));
        if (width_ <= room_) {
            return;
        }
        // The library writes a control character as four bytes, so the
        // entry ends where the escaped text would pass the room.
        size_t take = 0;
        for (size_t width = 0;; ++take) {
            width += EscapedWidth(static_cast<unsigned char>(piece_[take]));
            if (width > room_) {
                break;
            }
        }
        const size_t fits = take > 0 ? take : 1;
        while (take > 0 && (static_cast<unsigned char>(piece_[take]) & 0xC0) == 0x80) {
            --take;
        }
        if (!splitSaid_) {
            fprintf(stderr,
                    "%s: line %zu is longer than one entry (%zu bytes); it is split over "
                    "several.\n",
                    args_.command().c_str(), line_, room_);
            splitSaid_ = true;
        }
        emit(take == 0 ? fits : take);
    }

    // The last line needs no line feed.
    void finish() { endLine(); }
    // Whether a NUL byte kept part of the input out of the log.
    bool lost() const { return lost_; }

  private:
    void emit(size_t count) {
        if (count > 0) {
            channel_.log(level_, "%s", piece_.substr(0, count).c_str());
        }
        piece_.erase(0, count);
        width_ = 0;
        for (char c : piece_) {
            width_ += EscapedWidth(static_cast<unsigned char>(c));
        }
    }

    void endLine() {
        emit(piece_.size());
        ++line_;
        splitSaid_ = false;
        skipping_ = false;
    }

    const Args &args_;
    const Channel &channel_;
    const int level_;
    const size_t room_;
    std::string piece_;
    size_t width_ = 0;  // of piece_ as the line will hold it
    size_t line_ = 1;
    bool splitSaid_ = false;
    bool skipping_ = false;
    bool lost_ = false;
};

// 0 to 4, or a level's name in any case.
std::optional<int> ParseLevel(std::string_view text) {
    std::optional<int> number = ParseInteger<int>(text);
    if (number) {
        return *number >= TAVO_LOG_CRITICAL && *number <= TAVO_LOG_DEBUG ? number : std::nullopt;
    }
    for (int level = TAVO_LOG_CRITICAL; level <= TAVO_LOG_DEBUG; ++level) {
        std::string_view name = kLevelNames[level];
        if (name.size() == text.size() && strncasecmp(name.data(), text.data(), name.size()) == 0) {
            return level;
        }
    }
    return std::nullopt;
}

// The library's messages have said why; this says that the exit status
// tells it too.
bool NotWritten(const Args &args, uint64_t lost) {
    if (lost == 0) {
        return false;
    }
    fprintf(stderr, "%s: %llu entr%s not written to the log file.\n", args.command().c_str(),
            static_cast<unsigned long long>(lost), lost == 1 ? "y was" : "ies were");
    return true;
}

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
    if (logType == TAVO_LOG_TYPE_BRINDEL && !path) {
        return UsageError(args, "--type 2 needs --path DIR, the proxy's log directory");
    }
    int logLevel = TAVO_LOG_INFO;
    if (level) {
        std::optional<int> parsed = ParseLevel(*level);
        if (!parsed) {
            return UsageError(args,
                              "--level must be 0 to 4 or critical, error, warn, info or debug");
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

    // The library's messages are diagnostics, which belong on standard
    // error.
    SendLibraryMessagesToStderr();

    std::string pathText = path ? std::string(*path) : std::string();
    // InitLog logs into the default directory when it cannot read an
    // agent's configuration file; whoever names one at the shell means it.
    if (logType == TAVO_LOG_TYPE_TESSAR && path) {
        InitLogPlan plan;
        PlanInitLog(logType, TAVO_LOG_DEBUG, pathText.c_str(), PlanChecks::kSkip, plan);
        if (std::optional<std::string> problem = ConfFileProblem(pathText, plan.conf)) {
            return Failure(args,
                           "cannot read the configuration file '" + pathText + "': " + *problem);
        }
    }
    // The threshold is the most verbose one: the caller asked for this very
    // message, whatever its level.
    int code = InitLog(logType, TAVO_LOG_DEBUG, path ? pathText.c_str() : nullptr);
    if (code != TAVO_OK) {
        // The library's own messages above say what failed; this line says
        // which step that was, from InitLog's plan, the path it was given
        // and why: for a proxy's directory that the step looked at, from
        // the directory itself.
        const std::string said = LibraryMessages();
        InitLogPlan failed;
        PlanInitLog(logType, TAVO_LOG_DEBUG, path ? pathText.c_str() : nullptr, PlanChecks::kMake,
                    failed);
        InitFailure why = WhyInitLogFails(failed);
        std::string detail = why.step.empty() ? LibrarySaid(said) : why.step;
        std::string reason = why.reason.empty() ? std::string() : ": " + why.reason;
        if (path && logType == TAVO_LOG_TYPE_BRINDEL) {
            const std::string named = " for '" + pathText + "'";
            const std::string directory = DirectoryProblem(pathText);
            detail += directory != named && (why.reason.empty() || why.checkedPath)
                          ? directory
                          : named + reason;
        } else if (path) {
            detail += " for '" + pathText + "'" + reason;
        } else {
            detail += reason;
        }
        return LibraryFailure(args, "InitLog", code, detail);
    }
    const size_t room = FileLineRoom(logType, logLevel, static_cast<int>(target - kChannels));
    if (room == 0) {
        return Failure(args, "the operator identity leaves no room for a message");
    }
    EntryWriter writer(args, *target, logLevel, room);
    const uint64_t lostBefore = LostLineCount();
    if (!fromStdin) {
        for (char c : message) {
            writer.put(c);
        }
        writer.finish();
        return NotWritten(args, LostLineCount() - lostBefore) ? kExitFailure : kExitOk;
    }
    int c;
    while ((c = getc_unlocked(stdin)) != EOF) {
        writer.put(static_cast<char>(c));
    }
    writer.finish();
    const bool notWritten = NotWritten(args, LostLineCount() - lostBefore);
    if (ferror(stdin)) {
        return Failure(args, "reading standard input failed");
    }
    return writer.lost() || notWritten ? kExitFailure : kExitOk;
}

}  // namespace tavo::cli
