// SPDX-License-Identifier: MIT
// tavo: the library's jobs from the shell. Standard output carries only
// results; every diagnostic, the library's own included, goes to standard
// error.
#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <tavo.h>

#include <string>
#include <string_view>
#include <vector>

#include "tavo/cli.h"

namespace {

constexpr const char kUsage[] =
    "Usage: tavo COMMAND [ARGS...]\n"
    "\n"
    "Commands:\n"
    "  log      write a message into a service's log files\n"
    "  tlv      encode or decode a TLV message\n"
    "  conf     look a value up in a configuration file, or check an agent's\n"
    "           configuration as InitLog would read it\n"
    "  check    validate an address, a frequency or two paths\n"
    "\n"
    "'tavo COMMAND --help' describes each command; 'tavo --version' names\n"
    "the release. Exit status: 0 success, 2 usage error, 1 any other failure\n"
    "(the library's code is printed).\n";

constexpr tavo::cli::Command kCommands[] = {
    {"log", tavo::cli::RunLog},
    {"tlv", tavo::cli::RunTlv},
    {"conf", tavo::cli::RunConf},
    {"check", tavo::cli::RunCheck},
};

int Run(tavo::cli::Args &args) {
    if (args.empty()) {
        fputs(kUsage, stderr);
        return tavo::cli::kExitUsage;
    }
    std::string_view name = args.peek();
    if (name == "--help" || name == "-h" || name == "help") {
        fputs(kUsage, stdout);
        return tavo::cli::kExitOk;
    }
    if (name == "--version") {
        puts("tavo " TAVO_VERSION_STRING);
        return tavo::cli::kExitOk;
    }
    return tavo::cli::RunChosen(args, kCommands, "command");
}

}  // namespace

int main(int argc, char **argv) {
    // A file-size limit then fails the write, which the library reports and
    // survives, instead of killing the tool in the middle of a line.
    signal(SIGXFSZ, SIG_IGN);
    std::vector<std::string_view> words(argv + 1, argv + argc);
    tavo::cli::Args args("tavo", std::move(words));
    int status = Run(args);
    // Every command's output is checked here, once: output that never
    // reached its file (a full disk, a closed descriptor) fails the command
    // even where it had succeeded.
    errno = 0;
    if (fflush(stdout) != 0 || ferror(stdout)) {
        std::string command = args.empty() || args.peek().starts_with('-')
                                  ? std::string("tavo")
                                  : "tavo " + std::string(args.peek());
        fprintf(stderr, "%s: writing standard output failed: %s\n", command.c_str(),
                strerror(errno != 0 ? errno : EIO));
        return status == tavo::cli::kExitOk ? tavo::cli::kExitFailure : status;
    }
    return status;
}
