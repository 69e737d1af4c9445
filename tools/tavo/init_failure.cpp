// SPDX-License-Identifier: MIT
// Which step of InitLog failed and why, as its plan tells, for the tool's
// failure texts: a library code alone (1, "a step failed") does not say.
#include <errno.h>
#include <string.h>

#include <string>

#include "tavo/cli.h"

namespace tavo::cli {
namespace {

// Turns an InitLogPlan into the words of a failure message. WhyInitLogFails looks first at where
// the plan as a whole stopped, then at the path building of each channel, then at the checks of
// each channel, and returns at the first failure it meets; BuildProblem and CheckProblem word the
// reason for one channel. LibrarySaid needs no plan: it quotes library messages handed to it. The
// words here are indexed by the same number as plan.channels, so their order must match.
constexpr const char *kChannelWords[kPlanChannelCount] = {"run", "security", "operation"};

bool IsPathCharacter(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '.' || c == '/' || c == '-';
}

}  // namespace

// Quotes line by line and drops empty lines, so "a\n\nb\n" yields two quoted pieces with a blank
// between them. Without any text the result is empty, with no parentheses, so a caller can append
// it unconditionally.
std::string LibrarySaid(std::string_view messages) {
    std::string said;
    std::string_view rest = messages;
    while (!rest.empty()) {
        size_t end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        if (!line.empty()) {
            // Appended piece by piece: GCC 12's Release build takes a literal
            // plus a temporary string for an overlapping copy.
            if (!said.empty()) {
                said += ' ';
            }
            said += Quoted(line);
        }
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    }
    if (said.empty()) {
        return said;
    }
    std::string text = " (the library said ";
    text += said;
    text += ')';
    return text;
}

std::string BuildProblem(const ChannelPlan &channel) {
    // The directory's state is asked first because it names the cause more closely; buildCode
    // decides only for states that have no text of their own.
    switch (channel.dir) {
        case DirState::kNoHome:
            return "HOME is unset or empty";
        case DirState::kNotFormatted:
        case DirState::kTooLong:
            return "the default directory under HOME is longer than 3200 characters";
        case DirState::kRefused:
            return "the default directory " + Quoted(channel.path) +
                   " cannot be used: " + strerror(channel.dirErr);
        default:
            break;
    }
    return channel.buildCode == TAVO_ERR_INVALID
               ? "the directory is longer than 3200 characters"
               : "the directory and the file name do not fit 4095 characters";
}

std::string CheckProblem(const ChannelPlan &channel) {
    switch (channel.failedStep) {
        case PathCheckStep::kCharacters: {
            std::string reason =
                "the directory name holds a character other than A-Z a-z 0-9 _ . / -";
            // Finds the first offending character so that the message can show it; if none turns
            // up, the general sentence stands alone.
            for (const char *p = channel.path; *p != '\0'; ++p) {
                if (!IsPathCharacter(static_cast<unsigned char>(*p))) {
                    return reason + " (" + Quoted(std::string_view(p, 1)) + ")";
                }
            }
            return reason;
        }
        case PathCheckStep::kAccess:
            switch (channel.checkCode) {
                case TAVO_ERR_LOG_DIR_ACCESS:
                    return "this user may not read, write and enter the directory";
                case TAVO_ERR_LOG_OWNER:
                    return "the log file belongs to neither root nor this user";
                case TAVO_ERR_STRCPY:
                    return "the path is too long to check";
                default:
                    return "the log file or its directory cannot be used";
            }
        case PathCheckStep::kCanonical:
            return std::string("the directory cannot be resolved to a canonical path");
        case PathCheckStep::kNone:
            break;
    }
    return {};
}

// An empty step and reason mean that the plan names no cause; RunLog then falls back on the
// library's own messages. A step starts with a blank, ready to be appended.
InitFailure WhyInitLogFails(const InitLogPlan &plan) {
    InitFailure why;
    switch (plan.stop) {
        case PlanStop::kNone:
            break;
        case PlanStop::kNoMemory:
            why.reason = strerror(plan.stopErr);
            return why;
        case PlanStop::kCopyFailed:
            why.reason = "the directory name is 4096 characters or longer";
            return why;
        default:
            return why;
    }
    // All channels' builds come before any check: a build failure of the last channel is told
    // ahead of a check failure of the first.
    for (int i = 0; i < kPlanChannelCount; ++i) {
        const ChannelPlan &channel = plan.channels[i];
        if (channel.buildCode != TAVO_OK) {
            why.step = std::string(" in building the ") + kChannelWords[i] + " file's path";
            why.reason = BuildProblem(channel);
            return why;
        }
    }
    for (int i = 0; i < kPlanChannelCount; ++i) {
        const ChannelPlan &channel = plan.channels[i];
        if (channel.check == CheckState::kFails) {
            why.step = std::string(" in the checks of the ") + kChannelWords[i] + " file " +
                       Quoted(channel.path) + LibrarySaid(channel.checkMessages);
            why.reason = CheckProblem(channel);
            // Tells RunLog that the step looked at the directory itself, so that its description
            // may replace the reason.
            why.checkedPath = channel.failedStep == PathCheckStep::kAccess;
            return why;
        }
    }
    return why;
}

}  // namespace tavo::cli
