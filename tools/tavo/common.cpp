// SPDX-License-Identifier: MIT
#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "tavo.h"
#include "tavo/cli.h"

namespace tavo::cli {
namespace {

// Holds what the subcommands share: splitting options from operands, wording failures with their
// exit status, and steering the library's output to standard error. ParseOptions does the
// splitting for both option functions, and Finish turns its result into an exit status or "carry
// on". The failure reporters flush standard output first, so results and errors keep their order
// when both reach one terminal. This string gathers what StderrMessages prints, until
// SendLibraryMessagesToStderr empties it again.
std::string g_libraryMessages;

void StderrMessages(const char *text, size_t length) noexcept {
    fwrite(text, 1, length, stderr);
    g_libraryMessages.append(text, length);
}

void StderrSink(const char *moduleName, int level, const char *format, va_list args) {
    // The level indexes kLevelNames further down, so one outside the range has to be dropped
    // first.
    if (level < 0 || level > TAVO_LOG_DEBUG) {
        return;
    }
    char message[4096];
    va_list copy;
    // vsnprintf uses up the list it is given, so it works on a copy and the caller's list stays
    // usable. A message over 4095 bytes is cut, not dropped: the result is then merely larger than
    // the buffer, and only a negative one is an error.
    va_copy(copy, args);
    int length = vsnprintf(message, sizeof message, format, copy);
    va_end(copy);
    if (length < 0) {
        return;
    }
    fprintf(stderr, "[%s] [%s] [%s]\n", moduleName, kLevelNames[level], message);
}

// A negative number ("check freq -5 100") is a word, not an option.
bool LooksLikeOption(std::string_view word) {
    // A lone "-" fails the length test and stays an operand, while "--" passes it, so that
    // ParseOptions gets to see it.
    return word.size() > 1 && word[0] == '-' && !(word[1] >= '0' && word[1] <= '9');
}

enum class Parsed { kOk, kHelp, kUsageError };

// With anywhere set, operands are collected on the way and put back into args at the end, in their
// old order. Without it, parsing stops at the first operand and leaves args standing there, so the
// words behind it are untouched.
Parsed ParseOptions(Args &args, std::initializer_list<OptionSpec> options, bool anywhere) {
    std::vector<std::string_view> operands;
    while (!args.empty()) {
        if (!LooksLikeOption(args.peek())) {
            if (!anywhere) {
                break;
            }
            operands.push_back(args.take());
            continue;
        }
        std::string_view word = args.take();
        if (word == "--") {
            break;
        }
        if (word == "--help" || word == "-h") {
            return Parsed::kHelp;
        }
        std::optional<std::string_view> inlineValue;
        const OptionSpec *match = nullptr;
        for (const OptionSpec &option : options) {
            if (word.starts_with("--") && word.substr(2).starts_with(option.longName)) {
                // What follows the name decides the match. For the option "type", "--type" leaves
                // nothing and "--type=1" leaves "=1", but "--types" leaves "s" and does not match.
                std::string_view rest = word.substr(2 + option.longName.size());
                if (rest.empty() || rest.front() == '=') {
                    match = &option;
                    if (!rest.empty()) {
                        inlineValue = rest.substr(1);
                    }
                    break;
                }
            } else if (option.shortName != 0 && word.size() == 2 && word[1] == option.shortName) {
                match = &option;
                break;
            }
        }
        if (match == nullptr) {
            UsageError(args, "unknown option '" + std::string(word) + "'");
            return Parsed::kUsageError;
        }
        // "--type=" has an inline value, though an empty one, so it does not swallow the next
        // word. Otherwise the next word is the value, even if it starts with "-".
        if (!inlineValue) {
            if (args.empty()) {
                UsageError(args, "option '" + std::string(word) + "' needs a value");
                return Parsed::kUsageError;
            }
            inlineValue = args.take();
        }
        *match->value = inlineValue;
    }
    if (anywhere) {
        // Words are left here only after "--"; they join the operands without being looked at.
        while (!args.empty()) {
            operands.push_back(args.take());
        }
        args.replaceRest(std::move(operands));
    }
    return Parsed::kOk;
}

std::optional<int> Finish(Parsed parsed, const char *usage) {
    switch (parsed) {
        case Parsed::kHelp:
            fputs(usage, stdout);
            return kExitOk;
        case Parsed::kUsageError:
            return kExitUsage;
        case Parsed::kOk:
            break;
    }
    return std::nullopt;
}

}  // namespace

std::optional<int> OptionsOrExit(Args &args, const char *usage,
                                 std::initializer_list<OptionSpec> options) {
    return Finish(ParseOptions(args, options, true), usage);
}

std::optional<int> LeadingOptionsOrExit(Args &args, const char *usage) {
    return Finish(ParseOptions(args, {}, false), usage);
}

int UsageError(const Args &args, std::string_view message) {
    fflush(stdout);
    fprintf(stderr, "%s: %.*s\nTry '%s --help'.\n", args.command().c_str(),
            static_cast<int>(message.size()), message.data(), args.command().c_str());
    return kExitUsage;
}

int LibraryFailure(const Args &args, std::string_view what, int code, std::string_view detail) {
    fflush(stdout);
    fprintf(stderr, "%s: %.*s failed with code %d (%s)%.*s.\n", args.command().c_str(),
            static_cast<int>(what.size()), what.data(), code, TavoResultText(code),
            static_cast<int>(detail.size()), detail.data());
    return kExitFailure;
}

File OpenToRead(const std::string &path, const char *mode) {
    File file(fopen(path.c_str(), mode));
    struct stat st;
    // Looks at the open stream, not at the path again, so the answer concerns the very file that
    // would be read.
    if (file && fstat(fileno(file.get()), &st) == 0 && S_ISDIR(st.st_mode)) {
        errno = EISDIR;
        return nullptr;
    }
    return file;
}

std::string DirectoryProblem(const std::string &path) {
    std::string named = " for '" + path + "'";
    struct stat st;
    int reason = 0;
    if (stat(path.c_str(), &st) != 0) {
        reason = errno;
    } else if (!S_ISDIR(st.st_mode)) {
        reason = ENOTDIR;
    } else if (access(path.c_str(), R_OK | W_OK | X_OK) != 0) {
        reason = errno;
    }
    return reason == 0 ? named : named + ": " + strerror(reason);
}

int Failure(const Args &args, std::string_view message) {
    fflush(stdout);
    fprintf(stderr, "%s: %.*s\n", args.command().c_str(), static_cast<int>(message.size()),
            message.data());
    return kExitFailure;
}

std::string Quoted(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        // Without this conversion a byte from 0x80 up could be negative where char is signed, and
        // would print as more than two hex digits. A carriage return becomes \x0d, which with its
        // NUL just fills the five bytes of escape.
        unsigned char byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte >= 0x20 && byte < 0x7F) {
            out += c;
        } else {
            char escape[5];
            snprintf(escape, sizeof escape, "\\x%02x", byte);
            out += escape;
        }
    }
    return out + "\"";
}

void SendLibraryMessagesToStderr() {
    g_logWrapper.runLogFunc = StderrSink;
    g_logWrapper.secLogFunc = StderrSink;
    g_logWrapper.opLogFunc = StderrSink;
    fflush(stdout);
    // Starts a new collection, so a later failure text quotes only messages that came after this
    // call.
    g_libraryMessages.clear();
    SetMessageSink(StderrMessages);
}

const std::string &LibraryMessages() {
    return g_libraryMessages;
}

}  // namespace tavo::cli
