// What the log files can hold, seen from the host's side of the dispatch:
// formats that arrive with a %n conversion, and text handed over by an
// outside party.
#include <gtest/gtest.h>

#include <string>

#include "logfile/logfile_fixture.h"
#include "support/named_row.h"

namespace tavo::test {
namespace {

using tavo::test::PrintTo;

// The channel calls taken through a plain pointer, so a case can hand them a
// format the way outside text would arrive, unchecked by the compiler.
using ChannelCall = void (*)(int, const char *, ...);

// Inside a child: the dispatch record as InitLog leaves it for an agent.
void FileSinks(const ChannelFiles &files) {
    FixClock();
    InitChannels(files);
    g_logWrapper.logType = TAVO_LOG_TYPE_TESSAR;
    g_logWrapper.runLogFunc = VortanRunFileLog;
    g_logWrapper.secLogFunc = VortanSecFileLog;
    g_logWrapper.opLogFunc = VortanOpFileLog;
}

const std::string kFormatFailure = "[LOG] Failed to vsprintf_s.\n";

struct StoreCase {
    const char *name;
    ChannelCall call;
    std::string ChannelFiles::*file;
};

class FileStoreConversion : public ::testing::TestWithParam<StoreCase> {};

// Each line with a %n becomes the failure text, nothing is stored through
// the argument, and a %n without one does not bring the process down.
TEST_P(FileStoreConversion, WritesTheFailureTextAndStoresNothing) {
    const StoreCase &c = GetParam();
    TempDir dir;
    ChannelFiles files(dir);
    auto r = RunInChild([&] {
        FileSinks(files);
        int stored = 7;
        c.call(3, "x%n", &stored);
        c.call(3, "%-08.3hhn%s", &stored, "y");
        c.call(3, "%1$lln", &stored);
        c.call(3, "%n");
        EXPECT_EQ(stored, 7);
        c.call(3, "after %d%%n", 1);
    });
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(ReadFile(files.*c.file), kFormatFailure + kFormatFailure + kFormatFailure +
                                           kFormatFailure + kStamp +
                                           "[INFO] [tessar] [after 1%n]\n");
}

INSTANTIATE_TEST_SUITE_P(Channels, FileStoreConversion,
                         ::testing::Values(StoreCase{"Run", LogMsg, &ChannelFiles::run},
                                           StoreCase{"Security", SecLogMsg, &ChannelFiles::sec},
                                           StoreCase{"Operation", OpLogMsg, &ChannelFiles::op}),
                         [](const auto &info) { return std::string(info.param.name); });

// Outside text is an argument, never a format: its conversions are written
// as they stand.
TEST(FileLines, OutsideTextKeepsItsConversions) {
    TempDir dir;
    ChannelFiles files(dir);
    auto r = RunInChild([&] {
        FileSinks(files);
        RecordLogString(3, "x%n %s");
        PexaLogFunc(1, "f.c", "f", 1, "y%hhn %d");
    });
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(ReadFile(files.run), std::string(kStamp) + "[INFO] [tessar] [x%n %s]\n" + kStamp +
                                       "[WARN] [tessar] [y%hhn %d]\n");
}

}  // namespace
}  // namespace tavo::test
