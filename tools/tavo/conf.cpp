// SPDX-License-Identifier: MIT
// tavo conf get: one lookup through the library's configuration reader.
#include <errno.h>
#include <stdio.h>
#include <string.h>

#include <memory>
#include <string>

#include "init/init_log.h"
#include "tavo.h"
#include "tavo/cli.h"

namespace tavo::cli {
namespace {

constexpr const char kUsage[] =
    "Usage: tavo conf get FILE SECTION KEY\n"
    "       tavo conf check FILE [--type 1]\n"
    "\n"
    "get    prints the value of KEY in the first [SECTION] of FILE, read as the\n"
    "       library reads a service's configuration: the value is everything behind\n"
    "       '=' less the blanks right after it. FILE '-' reads standard input, at\n"
    "       most 1048576 bytes. A missing or empty key exits with 1 and the library's\n"
    "       code.\n"
    "check  tells what InitLog would do with an agent's configuration FILE, setting\n"
    "       by setting, and where each log file would go ('tavo conf check --help').\n";

// Standard input is copied up to the size of the largest configuration file
// the library reads for a service; an endless input (`tavo conf get - <
// /dev/zero`) then costs no more than that.
constexpr size_t kMaxStandardInput = kMaxConfFileSize;

// The reader rewinds before every lookup, which a pipe cannot do, so
// standard input is copied into a temporary file first. Sets *tooLong when
// standard input holds more than kMaxStandardInput bytes.
File OpenConfiguration(std::string_view name, bool *tooLong) {
    *tooLong = false;
    if (name != "-") {
        return OpenToRead(std::string(name), "r");
    }
    File copy(tmpfile());
    if (!copy) {
        return nullptr;
    }
    char chunk[8192];
    size_t copied = 0;
    size_t got;
    while ((got = fread(chunk, 1, sizeof chunk, stdin)) > 0) {
        if (got > kMaxStandardInput - copied) {
            *tooLong = true;
            return nullptr;
        }
        if (fwrite(chunk, 1, got, copy.get()) != got) {
            return nullptr;
        }
        copied += got;
    }
    if (ferror(stdin) || fflush(copy.get()) != 0) {
        return nullptr;
    }
    return copy;
}

int Get(Args &args) {
    if (std::optional<int> status = OptionsOrExit(args, kUsage)) {
        return *status;
    }
    if (args.size() != 3) {
        return UsageError(args, "expects FILE SECTION KEY");
    }
    std::string_view name = args.take();
    std::string section(args.take());
    std::string key(args.take());
    bool tooLong = false;
    File file = OpenConfiguration(name, &tooLong);
    if (tooLong) {
        return Failure(args, "standard input holds more than " + std::to_string(kMaxStandardInput) +
                                 " bytes, more than a configuration file may");
    }
    if (!file) {
        return Failure(args, "cannot read '" + std::string(name) + "': " + strerror(errno));
    }
    // No line holds more than 4095 bytes before its line feed, so no value
    // can outgrow this buffer.
    char value[4096] = {};
    int code = ConfigGetString(section.c_str(), key.c_str(), file.get(), value, sizeof value);
    if (code != TAVO_OK) {
        return LibraryFailure(args, "ConfigGetString", code);
    }
    puts(value);
    return kExitOk;
}

}  // namespace

int RunConf(Args &args) {
    if (std::optional<int> status = LeadingOptionsOrExit(args, kUsage)) {
        return *status;
    }
    static constexpr Command kActions[] = {{"get", Get}, {"check", ConfCheck}};
    return RunChosen(args, kActions, "action");
}

}  // namespace tavo::cli
