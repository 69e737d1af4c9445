// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "support/child.h"
#include "support/named_row.h"
#include "support/tempdir.h"
#include "tavo.h"

namespace {

using tavo::test::RunInChild;
using tavo::test::TempDir;
using tavo::test::WriteFile;

// One text with the exact answer expected from each of the two checks. A row that passes the Dravo
// check also passes the plain one, so the second check narrows the first.
struct AddrCase {
    const char *name;
    const char *text;
    int available;  // CheckAvailableIpAddr
    int dravo;      // CheckDravoAvailableIpAddr
};

class AddressTest : public ::testing::TestWithParam<AddrCase> {};

TEST_P(AddressTest, Available) {
    EXPECT_EQ(CheckAvailableIpAddr(GetParam().text), GetParam().available);
}

TEST_P(AddressTest, Dravo) {
    EXPECT_EQ(CheckDravoAvailableIpAddr(GetParam().text), GetParam().dravo);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, AddressTest,
    ::testing::Values(
        AddrCase{"Null", nullptr, 0, 0}, AddrCase{"Empty", "", 0, 0},
        AddrCase{"LowestFirst", "1.0.0.0", 1, 0}, AddrCase{"Loopback", "127.0.0.1", 1, 1},
        AddrCase{"HighestUnicast", "223.255.255.255", 1, 0}, AddrCase{"ZeroFirst", "0.1.2.3", 0, 0},
        AddrCase{"Multicast", "224.0.0.1", 0, 0}, AddrCase{"Broadcast", "255.255.255.255", 0, 0},
        AddrCase{"LastAbove255", "1.2.3.256", 0, 0}, AddrCase{"ThreeNumbers", "1.2.3", 0, 0},
        AddrCase{"LeadingSpace", " 10.0.0.1", 1, 0}, AddrCase{"PlusSign", "+10.0.0.1", 1, 0},
        AddrCase{"LeadingZerosStayDecimal", "010.0.0.09", 1, 0},
        AddrCase{"TrailingLetters", "10.0.0.1abc", 1, 0},
        AddrCase{"FifthNumber", "10.0.0.1.5", 1, 0}, AddrCase{"SpaceBeforeDot", "10 .0.0.1", 0, 0},
        AddrCase{"SpaceAfterDot", "10. 0.0.1", 1, 0}, AddrCase{"Negative", "10.-1.0.1", 0, 0},
        AddrCase{"MinusZero", "10.-0.0.1", 1, 0},
        AddrCase{"TooLargeForInt", "10.4294967297.0.1", 0, 0},
        AddrCase{"DoubleDot", "10..0.1", 0, 0},
        AddrCase{"LoopbackLeadingSpace", " 127.0.0.1", 1, 0},
        AddrCase{"LoopbackTrailingSpace", "127.0.0.1 ", 1, 0},
        AddrCase{"OtherLoopback", "127.0.0.2", 1, 0},
        AddrCase{"LoopbackLeadingZero", "127.0.0.01", 1, 0},
        AddrCase{"DravoLowest", "172.0.0.0", 1, 1}, AddrCase{"DravoPrivate", "172.16.5.4", 1, 1},
        AddrCase{"DravoHighest", "172.255.255.255", 1, 1},
        AddrCase{"DravoAbove255", "172.16.5.256", 0, 0},
        AddrCase{"DravoNegative", "172.-1.5.4", 0, 0}, AddrCase{"NotDravo", "173.16.5.4", 1, 0},
        AddrCase{"TenNet", "10.0.0.1", 1, 0}, AddrCase{"DravoThreeNumbers", "172.16.5", 0, 0}),
    tavo::test::RowName());

// The validators log through the run channel, so their lines are checked on
// the console of a fresh child.
std::string RunLogged(int level, const std::function<void()> &body) {
    // The level is set inside the child, so the caller's g_logWrapper keeps its own for later
    // tests.
    auto r = RunInChild([&] {
        g_logWrapper.logLevel = level;
        body();
    });
    EXPECT_EQ(r.status, 0) << r.out;
    return r.out;
}

constexpr char kFrequencyLine[] =
    "[VORTAN] [ERROR] [The receiveFrequency does not meet requirements from 0 to 100.]\n";

// The valid field is the expected result and also decides whether the console must stay empty or
// hold the error line.
struct FrequencyCase {
    const char *name;
    int frequency;
    int maximum;
    int valid;
};

class FrequencyTest : public ::testing::TestWithParam<FrequencyCase> {};

TEST_P(FrequencyTest, AcceptsOneToMaximum) {
    const FrequencyCase &c = GetParam();
    std::string out = RunLogged(
        TAVO_LOG_INFO, [&] { EXPECT_EQ(CheckReceiveFrequency(c.frequency, c.maximum), c.valid); });
    // The maximum is part of the message, so the NegativeMaximum row expects a line ending in "to
    // -1.]".
    std::string line =
        "[VORTAN] [ERROR] [The receiveFrequency does not meet requirements from 0 "
        "to " +
        std::to_string(c.maximum) + ".]\n";
    EXPECT_EQ(out, c.valid ? "" : line);
}

// In MaximumZero and NegativeMaximum the frequency does not exceed the maximum (0 against 0, -3
// against -1), so only the lower bound of 1 can refuse it.
INSTANTIATE_TEST_SUITE_P(Values, FrequencyTest,
                         ::testing::Values(FrequencyCase{"One", 1, 100, 1},
                                           FrequencyCase{"Maximum", 100, 100, 1},
                                           FrequencyCase{"Zero", 0, 100, 0},
                                           FrequencyCase{"Negative", -5, 100, 0},
                                           FrequencyCase{"AboveMaximum", 101, 100, 0},
                                           FrequencyCase{"MaximumZero", 0, 0, 0},
                                           FrequencyCase{"NegativeMaximum", -3, -1, 0},
                                           FrequencyCase{"LargestInt", INT32_MAX, INT32_MAX, 1},
                                           FrequencyCase{"SmallestInt", INT32_MIN, INT32_MAX, 0}),
                         tavo::test::RowName());

// The level filters only the line: the result is 0 both times, but at CRITICAL the ERROR line is
// dropped.
TEST(Frequency, ErrorLineIsFilteredByLevel) {
    EXPECT_EQ(RunLogged(TAVO_LOG_CRITICAL, [] { EXPECT_EQ(CheckReceiveFrequency(0, 100), 0); }),
              "");
    EXPECT_EQ(RunLogged(TAVO_LOG_ERROR, [] { EXPECT_EQ(CheckReceiveFrequency(0, 100), 0); }),
              kFrequencyLine);
}

constexpr char kMissingLine[] =
    "[VORTAN] [INFO] [Perform realpath for a path that does not exist.]\n";
constexpr char kSameLine[] = "[VORTAN] [ERROR] [The two paths represent the same file.]\n";

// A directory with one file, a symbolic link and a hard link to it, and a
// subdirectory, so that relative and absolute names can be compared.
class SamePathTest : public ::testing::Test {
  protected:
    void SetUp() override {
        WriteFile(dir_ / "file", "x");
        ASSERT_EQ(symlink((dir_ / "file").c_str(), (dir_ / "link").c_str()), 0);
        // A hard link needs an existing target, so the file has to be written first.
        ASSERT_EQ(link((dir_ / "file").c_str(), (dir_ / "hard").c_str()), 0);
        ASSERT_EQ(mkdir((dir_ / "sub").c_str(), 0700), 0);
    }

    // Runs the check in a child whose working directory is sub; returns the
    // result (-1 when the child went wrong) and the console lines.
    std::pair<int, std::string> Check(const char *first, const char *second) {
        int result = -1;
        auto r = RunInChild([&] {
            g_logWrapper.logLevel = TAVO_LOG_DEBUG;
            ASSERT_EQ(chdir((dir_ / "sub").c_str()), 0);
            int same = IsTwoFilePathSame(first, second);
            // _exit does not flush stdio buffers, so without this the lines still held in stdout
            // would be missing from r.out.
            fflush(stdout);
            // The answer travels as exit status 11 for the same file and 10 otherwise, which keeps
            // it apart from the ordinary statuses 0 and 1. If the chdir assertion fails, the
            // lambda returns before reaching this line.
            _exit(same == 1 ? 11 : 10);
        });
        if (r.status == 10 || r.status == 11) {
            result = r.status - 10;
        }
        return {result, r.out};
    }

    // Returns a string by value, so callers keep it in a named variable while Check uses its
    // c_str().
    std::string Path(const char *name) const { return dir_ / name; }

    TempDir dir_;
};

TEST_F(SamePathTest, LinkAndItsTargetAreTheSame) {
    std::string file = Path("file");
    std::string link = Path("link");
    auto [same, out] = Check(file.c_str(), link.c_str());
    EXPECT_EQ(same, 1);
    EXPECT_EQ(out, kSameLine);
}

TEST_F(SamePathTest, RelativeAndAbsoluteNamesAreTheSame) {
    std::string file = Path("file");
    auto [same, out] = Check("../file", file.c_str());
    EXPECT_EQ(same, 1);
    EXPECT_EQ(out, kSameLine);
}

// Two hard links share one inode but have separate names, and resolving a path does not turn one
// name into the other.
TEST_F(SamePathTest, HardLinksDiffer) {
    std::string file = Path("file");
    std::string hard = Path("hard");
    auto [same, out] = Check(file.c_str(), hard.c_str());
    EXPECT_EQ(same, 0);
    EXPECT_EQ(out, "");
}

// From sub, "../missing" names the same absent file as the absolute path. Each path that does not
// exist logs its own line before the verdict.
TEST_F(SamePathTest, SameMissingFileTwice) {
    std::string missing = Path("missing");
    auto [same, out] = Check(missing.c_str(), "../missing");
    EXPECT_EQ(same, 1);
    EXPECT_EQ(out, std::string(kMissingLine) + kMissingLine + kSameLine);
}

TEST_F(SamePathTest, DifferentMissingFilesInOneDirectory) {
    std::string a = Path("a");
    std::string b = Path("b");
    auto [same, out] = Check(a.c_str(), b.c_str());
    EXPECT_EQ(same, 0);
    EXPECT_EQ(out, std::string(kMissingLine) + kMissingLine);
}

// Here the first absent component is the directory gone, common to both paths, so the differing
// names below it do not count. In the test above the absent component is the last one, and its
// name does count.
TEST_F(SamePathTest, BelowTheSameMissingDirectory) {
    std::string a = Path("gone/a");
    std::string b = Path("gone/b");
    auto [same, out] = Check(a.c_str(), b.c_str());
    EXPECT_EQ(same, 1);
    EXPECT_EQ(out, std::string(kMissingLine) + kMissingLine + kSameLine);
}

TEST_F(SamePathTest, NullAndEmptyPathsResolveToNothing) {
    std::string file = Path("file");
    // A null and an empty path count as equal to each other. These three calls check only the
    // result and leave the console lines open.
    EXPECT_EQ(Check(nullptr, nullptr).first, 1);
    EXPECT_EQ(Check("", "").first, 1);
    EXPECT_EQ(Check(nullptr, "").first, 1);
    // One missing line is expected, for the empty path, since the other path resolves.
    auto [same, out] = Check("", file.c_str());
    EXPECT_EQ(same, 0);
    EXPECT_EQ(out, kMissingLine);
}

}  // namespace
