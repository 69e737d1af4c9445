// SPDX-License-Identifier: MIT
// Whoever can write a parent of a log directory swaps the directory for a
// link to another after initialisation made its path canonical: lines,
// creations, rotation renames and retention deletions must not follow it
// into the other directory, here one where another instance keeps its log.
#include <errno.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "logfile/logfile_fixture.h"
#include "logfile/writer.h"
#include "support/named_row.h"
#include "support/syscall_filter.h"

namespace {

using tavo::test::BeforeNthCall;
using tavo::test::Call;
using tavo::test::CallSink;
using tavo::test::FailCall;
using tavo::test::FaultScope;
using tavo::test::FixClock;
using tavo::test::InstallSyscallFilter;
using tavo::test::KernelOffersOpenat2;
using tavo::test::kStamp;
using tavo::test::ListDir;
using tavo::test::MakeSymlink;
using tavo::test::PrintTo;
using tavo::test::ReadFile;
using tavo::test::RunInChild;
using tavo::test::SyscallFiltersWork;
using tavo::test::TempDir;
using tavo::test::WriteFile;

const std::vector<std::string> kTheirNames = {"app.2020-01-01-00-00-00.log",
                                              "app.2021-01-01-00-00-00.log", "app.log"};

struct LinkCase {
    const char *name;
    const char *logDir;   // the log's directory, below the top
    const char *swapped;  // the component of it that becomes a link
    // The swap comes before the line, or just before the line's nth call of
    // that kind.
    int nth;
    Call before;
    bool noOpenat2;           // a kernel before 5.6
    std::string out;          // what the line prints
    const char *activeHolds;  // the message the log's own active file holds afterwards
    // Nonzero: a seccomp filter answers openat2 with this, from before
    // initialisation on.
    int filterErr = 0;
};

// Every directory of path below an existing one.
void MakeDirs(const std::string &path) {
    for (size_t slash = path.find('/', 1); slash != std::string::npos;
         slash = path.find('/', slash + 1)) {
        (void)mkdir(path.substr(0, slash).c_str(), 0755);
    }
    EXPECT_EQ(mkdir(path.c_str(), 0755), 0) << path;
}

struct Scene {
    TempDir top;
    std::string logDir, path, swapped, moved, theirDir;
    explicit Scene(const LinkCase &c)
        : logDir(top / c.logDir),
          path(logDir + "/app.log"),
          swapped(top / c.swapped),
          moved(swapped + ".moved"),
          theirDir(top.path() + "/there" + std::string(c.logDir).substr(strlen(c.swapped))) {
        MakeDirs(logDir);
        MakeDirs(theirDir);
        WriteFile(theirDir + "/app.log", "theirs\n");
        for (const char *rotated : {"app.2020-01-01-00-00-00.log", "app.2021-01-01-00-00-00.log"}) {
            WriteFile(theirDir + "/" + rotated, "their old lines\n");
            EXPECT_EQ(chmod((theirDir + "/" + rotated).c_str(), 0400), 0);
        }
    }
    // The log directory, or one above it, becomes a link to theirs.
    void Swap() const {
        EXPECT_EQ(rename(swapped.c_str(), moved.c_str()), 0);
        MakeSymlink(top / "there", swapped);
    }
    // Where the log's own directory is after the swap.
    std::string OwnDir() const { return moved + logDir.substr(swapped.size()); }
    bool TheirsUntouched() const {
        return ListDir(theirDir) == kTheirNames && ReadFile(theirDir + "/app.log") == "theirs\n" &&
               ReadFile(theirDir + "/app.2020-01-01-00-00-00.log") == "their old lines\n";
    }
};

std::string Line(const char *message) {
    return std::string(kStamp) + "[INFO] [m] [" + message + "]\n";
}

class DirectoryLinkTest : public ::testing::TestWithParam<LinkCase> {};

TEST_P(DirectoryLinkTest, NothingHappensInTheLinkedDirectory) {
    const LinkCase &c = GetParam();
    if (c.filterErr != 0 && !SyscallFiltersWork()) {
        GTEST_SKIP() << "no seccomp filter can be installed here";
    }
    if (!c.noOpenat2 && c.filterErr == 0 && !KernelOffersOpenat2()) {
        GTEST_SKIP() << "no openat2 here, and the case counts on it";
    }
    Scene s(c);
    auto r = RunInChild([&] {
        FaultScope faults;
        FixClock();
        if (c.filterErr != 0) {
            ASSERT_TRUE(InstallSyscallFilter({{SYS_openat2, c.filterErr}}));
        }
        ASSERT_EQ(VortanInitLog("T", s.path.c_str(), s.path.c_str(), s.path.c_str()), 0);
        if (c.noOpenat2) {
            FailCall(Call::Openat2, 1, ENOSYS, true);
        }
        CallSink(VortanRunFileLog, "m", 3, "first");
        // The second line rotates, and retention then keeps one file.
        g_maxLogSize = Line("first").size() + 1;
        g_maxLogFileNum = 1;
        int fds = tavo::test::OpenDescriptorCount();
        {
            BeforeNthCall swap(c.before, c.nth, [&] { s.Swap(); });
            CallSink(VortanRunFileLog, "m", 3, "second");
        }
        EXPECT_EQ(tavo::test::OpenDescriptorCount(), fds);
    });
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, c.out);
    EXPECT_TRUE(s.TheirsUntouched()) << ::testing::PrintToString(ListDir(s.theirDir));
    EXPECT_EQ(ReadFile(s.OwnDir() + "/app.log"), Line(c.activeHolds));
}

std::string LinkInTheRotation(int err) {
    return "Failed to list the log directory for the rotated name, the line is lost. errno = " +
           std::to_string(err) + "\nFailed to rename.\nFailed to change log name.\n";
}
const char kWalkRefusesTheLine[] = "Open file failed, errno = 20.\n";
const char kLinkInTheRetention[] = "Failed to opendir.\nFailed to check expired Log.\n";

// Without openat2 (or where a filter refuses it) the line's own open,
// rotation and retention walk the path one component at a time, and the
// first of their opens is that of the root. The link is refused with ELOOP
// where openat2 meets it, with ENOTDIR where the walk does.
INSTANTIATE_TEST_SUITE_P(
    Swaps, DirectoryLinkTest,
    ::testing::Values(LinkCase{"BeforeTheLine", "logs", "logs", 0, Call::Open, false,
                               "Open file failed, errno = 40.\n", "first"},
                      LinkCase{"AboveTheDirectoryBeforeTheLine", "srv/logs", "srv", 0, Call::Open,
                               false, "Open file failed, errno = 40.\n", "first"},
                      LinkCase{"BeforeTheLineWithoutOpenat2", "logs", "logs", 0, Call::Open, true,
                               kWalkRefusesTheLine, "first"},
                      LinkCase{"BeforeTheLineUnderAFilterAnsweringENOSYS", "logs", "logs", 0,
                               Call::Open, false, kWalkRefusesTheLine, "first", ENOSYS},
                      LinkCase{"AboveTheDirectoryBeforeTheLineUnderAFilterAnsweringENOSYS",
                               "srv/logs", "srv", 0, Call::Open, false, kWalkRefusesTheLine,
                               "first", ENOSYS},
                      LinkCase{"BeforeTheLineUnderAFilterAnsweringEPERM", "logs", "logs", 0,
                               Call::Open, false, kWalkRefusesTheLine, "first", EPERM},
                      // The line's file was opened and locked before the swap.
                      LinkCase{"AtTheRotation", "logs", "logs", 1, Call::Opendir, false,
                               LinkInTheRotation(40), "first"},
                      LinkCase{"AtTheRotationWithoutOpenat2", "logs", "logs", 2, Call::Open, true,
                               LinkInTheRotation(ENOTDIR), "first"},
                      LinkCase{"AboveTheDirectoryAtTheRotationWithoutOpenat2", "srv/logs", "srv", 2,
                               Call::Open, true, LinkInTheRotation(ENOTDIR), "first"},
                      // The rotation is done: the line is in the fresh file.
                      LinkCase{"AtTheRetention", "logs", "logs", 2, Call::Opendir, false,
                               kLinkInTheRetention, "second"},
                      LinkCase{"AtTheRetentionWithoutOpenat2", "logs", "logs", 3, Call::Open, true,
                               kLinkInTheRetention, "second"}),
    tavo::test::RowName());

}  // namespace
