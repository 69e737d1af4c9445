// SPDX-License-Identifier: MIT
// InitLog's plan: what each setting and channel comes to and why, worked
// out without a directory made, a global written or a word printed; and
// InitLog then returns what the plan foresaw.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <string>

#include "init/plan.h"
#include "support/child.h"
#include "support/named_row.h"
#include "support/tempdir.h"
#include "tavo.h"

namespace {

using tavo::CheckState;
using tavo::DirState;
using tavo::SettingReason;
using tavo::test::PrintTo;
using tavo::test::RunInChild;
using tavo::test::TempDir;
using tavo::test::WriteFile;

constexpr uint64_t kDefaultSize = 10485760;
constexpr uint64_t kDefaultNum = 10;

struct PlanCase {
    const char *name;
    const char *settings;  // the body of [TESSAR_LOG], @ for the case's directory; nullptr: no file
    bool home;             // HOME is set
    bool defaultDir;       // HOME/.tessar_log exists
    SettingReason sizeReason;
    uint64_t size;
    SettingReason numReason;
    uint64_t num;
    DirState runDir;
    CheckState runCheck;
    DirState secDir;
    int result;
};

std::string Expand(std::string text, const std::string &dir) {
    for (size_t at = text.find('@'); at != std::string::npos; at = text.find('@', at)) {
        text.replace(at, 1, dir);
        at += dir.size();
    }
    return text;
}

const std::string kGiven = "RunLogPath=@/logs\nSecLogPath=@/logs\nOpLogPath=@/logs\n";
const std::string kLongNumber = "MaxLogSize=" + std::string(300, '7') + "\n";
const std::string kAsWritten = "MaxLogSize=4096\nMaxLogFileNum=5\n" + kGiven;
const std::string kCapped = "MaxLogSize=30000000\nMaxLogFileNum=50\n" + kGiven;
const std::string kSectionEnds = "MaxLogSize=4096\n[OTHER]\nMaxLogFileNum=5\n" + kGiven;
const std::string kBadName = "RunLogPath=@/lo gs\n";
const std::string kRunOnly = "RunLogPath=@/logs\n";

const PlanCase kCases[] = {
    {"AsWritten", kAsWritten.c_str(), true, false, SettingReason::kApplies, 4096,
     SettingReason::kApplies, 5, DirState::kGiven, CheckState::kPasses, DirState::kGiven, 0},
    {"OverTheCaps", kCapped.c_str(), true, false, SettingReason::kCapped, 20971520,
     SettingReason::kCapped, 20, DirState::kGiven, CheckState::kPasses, DirState::kGiven, 0},
    {"NotNumbers", "MaxLogSize=big\nMaxLogFileNum=-3\n", true, true, SettingReason::kNotANumber,
     kDefaultSize, SettingReason::kNotANumber, kDefaultNum, DirState::kDefault, CheckState::kPasses,
     DirState::kDefault, 0},
    {"TooLongForANumber", kLongNumber.c_str(), true, true, SettingReason::kTooLong, kDefaultSize,
     SettingReason::kMissing, kDefaultNum, DirState::kDefault, CheckState::kPasses,
     DirState::kDefault, 0},
    {"SectionEndsFirst", kSectionEnds.c_str(), true, true, SettingReason::kApplies, 4096,
     SettingReason::kSectionEnded, kDefaultNum, DirState::kDefault, CheckState::kPasses,
     DirState::kDefault, 0},
    {"EmptyValue", "MaxLogSize=\n", true, true, SettingReason::kEmpty, kDefaultSize,
     SettingReason::kMissing, kDefaultNum, DirState::kDefault, CheckState::kPasses,
     DirState::kDefault, 0},
    {"NoFile", nullptr, true, true, SettingReason::kNotRead, kDefaultSize, SettingReason::kNotRead,
     kDefaultNum, DirState::kDefault, CheckState::kPasses, DirState::kDefault, 0},
    // The first channel that needs the default directory creates it; the
    // checks wait until it is there.
    {"DefaultDirToCreate", "MaxLogSize=4096\n", true, false, SettingReason::kApplies, 4096,
     SettingReason::kMissing, kDefaultNum, DirState::kDefaultToCreate, CheckState::kDeferred,
     DirState::kDefaultCreatedBefore, 0},
    {"GivenAndToCreate", kRunOnly.c_str(), true, false, SettingReason::kMissing, kDefaultSize,
     SettingReason::kMissing, kDefaultNum, DirState::kGiven, CheckState::kPasses,
     DirState::kDefaultToCreate, 0},
    {"NoHome", kRunOnly.c_str(), false, false, SettingReason::kMissing, kDefaultSize,
     SettingReason::kMissing, kDefaultNum, DirState::kGiven, CheckState::kPasses, DirState::kNoHome,
     TAVO_ERR_HOME_DIR},
    {"DirectoryNameRefused", kBadName.c_str(), true, true, SettingReason::kMissing, kDefaultSize,
     SettingReason::kMissing, kDefaultNum, DirState::kGiven, CheckState::kFails, DirState::kDefault,
     TAVO_ERR_STEP},
};

class InitLogPlanTest : public ::testing::TestWithParam<PlanCase> {
  protected:
    void SetUp() override {
        ASSERT_EQ(mkdir((dir_ / "logs").c_str(), 0700), 0);
        ASSERT_EQ(mkdir((dir_ / "lo gs").c_str(), 0700), 0);
        ASSERT_EQ(mkdir((dir_ / "home").c_str(), 0700), 0);
        if (GetParam().defaultDir) {
            ASSERT_EQ(mkdir(DefaultDir().c_str(), 0700), 0);
        }
    }
    std::string DefaultDir() const { return dir_ / "home/.tessar_log"; }

    TempDir dir_;
};

TEST_P(InitLogPlanTest, TellsWhatInitLogDoesAndDoesNothing) {
    const PlanCase &c = GetParam();
    std::string conf;
    if (c.settings != nullptr) {
        conf = dir_ / "agent.conf";
        WriteFile(conf, Expand(std::string("[TESSAR_LOG]\n") + c.settings, dir_.path()));
    }
    auto r = RunInChild([&] {
        if (c.home) {
            setenv("HOME", (dir_ / "home").c_str(), 1);
        } else {
            unsetenv("HOME");
        }
        const char *path = conf.empty() ? nullptr : conf.c_str();
        tavo::InitLogPlan plan;
        tavo::PlanInitLog(TAVO_LOG_TYPE_TESSAR, TAVO_LOG_INFO, path, tavo::PlanChecks::kMake, plan);
        fflush(stdout);
        EXPECT_EQ(plan.size.reason, c.sizeReason);
        EXPECT_EQ(plan.size.value, c.size);
        EXPECT_EQ(plan.num.reason, c.numReason);
        EXPECT_EQ(plan.num.value, c.num);
        EXPECT_EQ(plan.channels[0].dir, c.runDir);
        EXPECT_EQ(plan.channels[0].check, c.runCheck);
        EXPECT_EQ(plan.channels[1].dir, c.secDir);
        EXPECT_EQ(plan.result, c.result);
        // Nothing done yet: the settings are where they were at load and the
        // default directory is not made.
        EXPECT_EQ(g_maxLogSize, kDefaultSize);
        EXPECT_EQ(g_maxLogFileNum, kDefaultNum);
        struct stat st;
        EXPECT_EQ(stat(DefaultDir().c_str(), &st) == 0, c.defaultDir);
        if (::testing::Test::HasFailure()) {
            return;
        }
        // Marks where the plan's silence ends and InitLog's messages begin.
        printf("|");
        EXPECT_EQ(InitLog(TAVO_LOG_TYPE_TESSAR, TAVO_LOG_INFO, path), plan.result);
        if (plan.result == TAVO_OK) {
            EXPECT_EQ(g_maxLogSize, c.size);
            EXPECT_EQ(g_maxLogFileNum, c.num);
        }
    });
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out.substr(0, 1), "|") << "the plan printed: " << r.out;
}

INSTANTIATE_TEST_SUITE_P(Agent, InitLogPlanTest, ::testing::ValuesIn(kCases),
                         tavo::test::RowName());

// A proxy's one directory serves the three channels; without one, or with
// a type InitLog refuses, the plan stops where InitLog does.
TEST(InitLogPlanStops, WhereInitLogDoes) {
    struct Stop {
        int type;
        int level;
        const char *path;
        tavo::PlanStop stop;
        int result;
    };
    const Stop stops[] = {
        {TAVO_LOG_TYPE_BRINDEL, TAVO_LOG_INFO, nullptr, tavo::PlanStop::kNoProxyDir,
         TAVO_ERR_NO_LOG_DIR},
        {TAVO_LOG_TYPE_VORTAN, TAVO_LOG_INFO, nullptr, tavo::PlanStop::kUnsupportedType,
         TAVO_ERR_REFUSED},
        {TAVO_LOG_TYPE_TESSAR, TAVO_LOG_DEBUG + 1, nullptr, tavo::PlanStop::kBadArguments,
         TAVO_ERR_REFUSED},
        {TAVO_LOG_TYPE_BRINDEL, TAVO_LOG_INFO, "/tmp", tavo::PlanStop::kNone, TAVO_OK},
    };
    for (const Stop &s : stops) {
        tavo::InitLogPlan plan;
        tavo::PlanInitLog(s.type, s.level, s.path, tavo::PlanChecks::kSkip, plan);
        EXPECT_EQ(plan.stop, s.stop) << s.type << " " << s.level;
        EXPECT_EQ(plan.result, s.result) << s.type << " " << s.level;
    }
}

}  // namespace
