// SPDX-License-Identifier: MIT
// Pieces shared by the subcommands of the tavo tool.
#pragma once

#include <stdio.h>

#include <charconv>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "init/plan.h"
#include "tavo.h"

namespace tavo::cli {

// Exit statuses: 0 success, 2 the command line was wrong, 1 anything else
// (a library code, an I/O error, or a check that answered no).
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;

class Args;
// "tavo x: message" and the hint to --help on standard error; returns 2.
int UsageError(const Args &args, std::string_view message);

// The words of one (sub)command line, consumed from the front.
class Args {
  public:
    Args(std::string command, std::vector<std::string_view> words)
        : command_(std::move(command)), words_(std::move(words)) {}

    const std::string &command() const { return command_; }
    bool empty() const { return next_ >= words_.size(); }
    size_t size() const { return words_.size() - next_; }
    std::string_view peek() const { return words_[next_]; }
    std::string_view take() { return words_[next_++]; }
    void replaceRest(std::vector<std::string_view> words) {
        words_ = std::move(words);
        next_ = 0;
    }
    // The rest of the words, for a subcommand of this one.
    Args sub(std::string_view name) const {
        return Args(command_ + " " + std::string(name),
                    std::vector<std::string_view>(words_.begin() + next_ + 1, words_.end()));
    }

  private:
    std::string command_;  // "tavo tlv encode", for messages
    std::vector<std::string_view> words_;
    size_t next_ = 0;
};

// One option taking a value; shortName may be 0. The value found is stored
// in *value.
struct OptionSpec {
    std::string_view longName;
    char shortName;
    std::optional<std::string_view> *value;
};

// Parses the options of a command that takes operands: --name VALUE,
// --name=VALUE, -x VALUE and --help may stand anywhere among the operands,
// and "--" makes every word after it an operand. A word starting with "-"
// is an option unless it is "-" alone or a negative number. Afterwards args
// holds the operands only. Returns the exit status when the command ends
// here (usage printed for --help, or a usage error reported), else nullopt.
std::optional<int> OptionsOrExit(Args &args, const char *usage,
                                 std::initializer_list<OptionSpec> options = {});
// For a command whose first operand names a subcommand: only options before
// that name are read, so that the subcommand's own options reach it.
std::optional<int> LeadingOptionsOrExit(Args &args, const char *usage);

// A (sub)command of a table, chosen by its name.
struct Command {
    std::string_view name;
    int (*run)(Args &);
};

// The entry of table whose name is the next word of args, or nullptr when
// there is none ("which WHAT? a, b or c") or no such entry ("unknown WHAT
// 'x'"), the usage error then reported and its status in *status.
template <typename Entry, size_t N>
const Entry *Choose(const Args &args, const Entry (&table)[N], std::string_view what, int *status) {
    if (!args.empty()) {
        for (const Entry &entry : table) {
            if (entry.name == args.peek()) {
                return &entry;
            }
        }
        *status = UsageError(
            args, "unknown " + std::string(what) + " '" + std::string(args.peek()) + "'");
        return nullptr;
    }
    std::string names;
    for (size_t i = 0; i < N; ++i) {
        names += i == 0 ? "" : i + 1 == N ? " or " : ", ";
        names += table[i].name;
    }
    *status = UsageError(args, "which " + std::string(what) + "? " + names);
    return nullptr;
}

// Runs the command of table that the next word names, with the words after
// it.
template <size_t N>
int RunChosen(const Args &args, const Command (&table)[N], std::string_view what) {
    int status = kExitUsage;
    const Command *command = Choose(args, table, what, &status);
    if (command == nullptr) {
        return status;
    }
    Args rest = args.sub(command->name);
    return command->run(rest);
}

// "tavo x: what failed with code N (meaning)." on standard error; returns 1.
// A detail, such as " for 'PATH': reason", stands before the full stop.
int LibraryFailure(const Args &args, std::string_view what, int code, std::string_view detail = {});
// "tavo x: message" on standard error; returns 1.
int Failure(const Args &args, std::string_view message);

struct FileCloser {
    void operator()(FILE *file) const { fclose(file); }
};
using File = std::unique_ptr<FILE, FileCloser>;

// fopen for reading, except that a directory is refused with EISDIR: fopen
// opens one, and only the first read would fail. On failure errno says why.
File OpenToRead(const std::string &path, const char *mode);

// " for 'PATH': reason" for a path the library refused, as far as the tool
// can tell why: it does not exist, is not a directory, or its user may not
// read, write and enter it. Only " for 'PATH'" when nothing is found.
std::string DirectoryProblem(const std::string &path);

// Puts a sink into every slot of the dispatch record that prints the
// library's log lines on standard error in the console format, and sends
// the library's other messages there too, so that standard output carries
// nothing but results (a TLV buffer, a value).
void SendLibraryMessagesToStderr();
// What the library printed since the last SendLibraryMessagesToStderr, for
// a failure text to quote.
const std::string &LibraryMessages();

// Text in double quotes with quotes, backslashes and anything but printable
// ASCII escaped, so that a name or value from a message or a file cannot
// drive the terminal, and a carriage return shows.
std::string Quoted(std::string_view text);

// Why InitLog would not read the agent's configuration file at path, as its
// plan tells, or nullopt when it reads it. The library's own messages on
// the file go to standard error.
std::optional<std::string> ConfFileProblem(const std::string &path, const ConfPlan &conf);

// The level names of log lines, by level.
inline constexpr const char *kLevelNames[] = {"CRITICAL", "ERROR", "WARN", "INFO", "DEBUG"};

// " (the library said "first line" "second line")" for the library's
// messages, or nothing when there are none.
std::string LibrarySaid(std::string_view messages);

// Why a channel's path could not be built, or fails its checks, as the
// plan tells.
std::string BuildProblem(const ChannelPlan &channel);
std::string CheckProblem(const ChannelPlan &channel);

// Which step of InitLog failed, as " in STEP", and why; both empty when the
// plan foresaw no failure (a directory InitLog failed to create).
// checkedPath tells that the step looked at the directory on disk, where
// the directory's own state may say more.
struct InitFailure {
    std::string step;
    std::string reason;
    bool checkedPath = false;
};
InitFailure WhyInitLogFails(const InitLogPlan &plan);

// Decimal, or hexadecimal after 0x, with an optional sign; the whole text
// must be the number and it must fit T.
template <typename T>
std::optional<T> ParseInteger(std::string_view text) {
    static_assert(std::is_integral_v<T>);
    bool negative = false;
    if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    int base = 10;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    }
    if (text.empty()) {
        return std::nullopt;
    }
    uint64_t magnitude = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), magnitude, base);
    if (error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    if (negative) {
        if constexpr (std::is_signed_v<T>) {
            const uint64_t limit = uint64_t(std::numeric_limits<T>::max()) + 1;
            if (magnitude > limit) {
                return std::nullopt;
            }
            return magnitude == limit ? std::numeric_limits<T>::min()
                                      : static_cast<T>(-static_cast<int64_t>(magnitude));
        } else {
            return magnitude == 0 ? std::optional<T>(0) : std::nullopt;
        }
    }
    if (magnitude > uint64_t(std::numeric_limits<T>::max())) {
        return std::nullopt;
    }
    return static_cast<T>(magnitude);
}

int RunLog(Args &args);
int RunTlv(Args &args);
int RunConf(Args &args);
int RunCheck(Args &args);
int ConfCheck(Args &args);

}  // namespace tavo::cli
