// SPDX-License-Identifier: MIT
// tavo check: the validators, answering on standard output and, like test(1),
// through the exit status, so that a script can write `if tavo check ip "$a"`.
#include <stdio.h>

#include <string>

#include "tavo.h"
#include "tavo/cli.h"

namespace tavo::cli {
namespace {

// Runs one named check out of a constant table. RunCheck picks the entry, strips the options,
// insists on the exact operand count of that entry and only then calls its run function, whose
// integer answer chooses both the word printed and the exit status. Library messages are routed to
// standard error before the check runs, so standard output carries just that word. An operand that
// cannot be used comes back as -1 and ends as a usage error, not as a negative answer.
constexpr const char kUsage[] =
    "Usage: tavo check ip TEXT\n"
    "       tavo check dravo-ip TEXT\n"
    "       tavo check freq FREQUENCY MAXIMUM\n"
    "       tavo check same PATH1 PATH2\n"
    "\n"
    "ip        TEXT is a usable IPv4 address: a.b.c.d, a from 1 to 223, the rest 0 to 255\n"
    "dravo-ip  TEXT is exactly 127.0.0.1, or 172.b.c.d with b, c, d from 0 to 255\n"
    "freq      0 < FREQUENCY <= MAXIMUM (both signed 32-bit integers)\n"
    "same      both paths resolve to the same canonical text\n"
    "\n"
    "Prints valid or invalid (same or different for 'same') and exits with 0\n"
    "for valid or same, 1 otherwise. The library's messages go to standard error.\n";

struct Check {
    std::string_view name;
    size_t operands;
    const char *yes;
    const char *no;
    // The library's answer, 1 or 0; -1 when an operand is not usable, with
    // the reason in *problem.
    int (*run)(std::string_view first, std::string_view second, std::string *problem);
};

// The copy supplies the terminating NUL that a string_view does not promise; it lives until the
// library call returns.
int Ip(std::string_view text, std::string_view, std::string *) {
    return CheckAvailableIpAddr(std::string(text).c_str());
}

int DravoIp(std::string_view text, std::string_view, std::string *) {
    return CheckDravoAvailableIpAddr(std::string(text).c_str());
}

int Frequency(std::string_view frequency, std::string_view maximum, std::string *problem) {
    std::optional<int32_t> f = ParseInteger<int32_t>(frequency);
    std::optional<int32_t> m = ParseInteger<int32_t>(maximum);
    // The first operand that fails to parse is the one named: `freq x y` complains about x, `freq
    // 5 y` about y.
    if (!f || !m) {
        *problem = '\'' + std::string(f ? maximum : frequency) + "' is not a 32-bit integer";
        return -1;
    }
    return CheckReceiveFrequency(*f, *m);
}

int Same(std::string_view first, std::string_view second, std::string *) {
    return IsTwoFilePathSame(std::string(first).c_str(), std::string(second).c_str());
}

constexpr Check kChecks[] = {
    {"ip", 1, "valid", "invalid", Ip},
    {"dravo-ip", 1, "valid", "invalid", DravoIp},
    {"freq", 2, "valid", "invalid", Frequency},
    {"same", 2, "same", "different", Same},
};

}  // namespace

int RunCheck(Args &args) {
    if (std::optional<int> status = LeadingOptionsOrExit(args, kUsage)) {
        return *status;
    }
    int status = kExitUsage;
    const Check *chosen = Choose(args, kChecks, "check", &status);
    if (chosen == nullptr) {
        return status;
    }
    const Check &check = *chosen;
    // Choose only peeks at the name. sub() steps over it, so rest starts at the first operand.
    Args rest = args.sub(check.name);
    if (std::optional<int> options = OptionsOrExit(rest, kUsage)) {
        return *options;
    }
    // This must come before the take() calls below, which do not check that a word is left.
    if (rest.size() != check.operands) {
        return UsageError(rest, "expects " + std::to_string(check.operands) + " operand" +
                                    (check.operands == 1 ? "" : "s"));
    }
    std::string_view first = rest.take();
    // A check with one operand has emptied rest by now and gets an empty second argument, which it
    // ignores.
    std::string_view second = rest.empty() ? std::string_view() : rest.take();
    SendLibraryMessagesToStderr();
    std::string problem;
    int verdict = check.run(first, second, &problem);
    if (verdict < 0) {
        return UsageError(rest, problem);
    }
    puts(verdict == 1 ? check.yes : check.no);
    return verdict == 1 ? kExitOk : kExitFailure;
}

}  // namespace tavo::cli
