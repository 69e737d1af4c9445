// SPDX-License-Identifier: MIT
// Thread pools and embedded hosts size thread stacks down, to 16 KiB at the
// least. Every path of a log call, rotation, retention and the messages of
// a refused line included, runs on such a thread with a guard page below
// its stack, and leaves room to spare: it runs behind a reserve that the
// thread has used up first.
#include <errno.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <stdio.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "logfile/logfile_fixture.h"
#include "support/named_row.h"
#include "support/sanitizer.h"

namespace {

using tavo::test::MakeSymlink;
using tavo::test::PrintTo;
using tavo::test::ReadFile;
using tavo::test::RunInChild;
using tavo::test::TempDir;

constexpr size_t kStack = 16 * 1024;
// What the thread has used before the call: what the path leaves unused at
// the least. An unoptimised build's frames, the test's call wrappers
// included, are larger: there it need leave only 1 KiB.
#ifdef __OPTIMIZE__
constexpr size_t kSpare = 3 * 1024;
#else
constexpr size_t kSpare = 1024;
#endif

using Step = void (*)(const std::string &dir);

struct StackCase {
    const char *name;
    Step prepare;       // on the main thread, in the child
    Step call;          // on the small thread
    const char *holds;  // what the run channel's file ends with afterwards, or null
};

struct Call {
    Step step;
    const std::string *dir;
};

__attribute__((noinline)) void BehindTheSpare(const Call &call) {
    volatile char spare[kSpare];
    spare[0] = 1;
    spare[kSpare - 1] = 1;
    call.step(*call.dir);
    (void)spare[0];
}

void *SmallThread(void *arg) {
    BehindTheSpare(*static_cast<const Call *>(arg));
    return nullptr;
}

// Runs step on a thread whose stack is kStack bytes with a guard page below
// it. False when no such thread can be had here.
bool RunOnSmallStack(Step step, const std::string &dir) {
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    void *map =
        mmap(nullptr, kStack + page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (map == MAP_FAILED) {
        return false;
    }
    EXPECT_EQ(mprotect(map, page, PROT_NONE), 0);
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    bool ran = pthread_attr_setstack(&attr, static_cast<char *>(map) + page, kStack) == 0;
    Call call{step, &dir};
    pthread_t thread;
    ran = ran && pthread_create(&thread, &attr, SmallThread, &call) == 0;
    if (ran) {
        pthread_join(thread, nullptr);
    }
    pthread_attr_destroy(&attr);
    munmap(map, kStack + page);
    return ran;
}

void Nothing(const std::string &) {}

void InitProxy(const std::string &dir) {
    ASSERT_EQ(InitLog(TAVO_LOG_TYPE_BRINDEL, TAVO_LOG_INFO, dir.c_str()), 0);
}

void ARunLine(const std::string &) {
    LogMsg(TAVO_LOG_INFO, "on a small stack %d", 16);
}

void EveryChannel(const std::string &) {
    LogMsg(TAVO_LOG_INFO, "run");
    SecLogMsg(TAVO_LOG_WARN, "security");
    OpLogMsg(TAVO_LOG_INFO, "operation");
    RecordLogString(TAVO_LOG_ERROR, "on a small stack");
}

// The next line rotates the file.
void FullFile(const std::string &dir) {
    InitProxy(dir);
    LogMsg(TAVO_LOG_INFO, "first");
    g_maxLogSize = 10;
}

// The next line rotates, and retention removes two rotated files.
void TooManyRotated(const std::string &dir) {
    FullFile(dir);
    for (int i = 0; i < 3; ++i) {
        LogMsg(TAVO_LOG_INFO, "more");
    }
    g_maxLogFileNum = 1;
}

void LinkAtTheName(const std::string &dir) {
    InitProxy(dir);
    MakeSymlink("/dev/null", dir + "/brindel_run.log");
}

// Its mode lets others read it: the line sets it aside.
void ReadableByOthers(const std::string &dir) {
    InitProxy(dir);
    tavo::test::WriteFile(dir + "/brindel_run.log", "old\n");
    ASSERT_EQ(chmod((dir + "/brindel_run.log").c_str(), 0644), 0);
}

void DirectoryGone(const std::string &dir) {
    InitProxy(dir);
    ASSERT_EQ(rename(dir.c_str(), (dir + ".gone").c_str()), 0);
}

void UnsupportedLevel(const std::string &) {
    LogMsg(-1, "no such level");
}

class SmallStackTest : public ::testing::TestWithParam<StackCase> {};

TEST_P(SmallStackTest, PathRunsWithRoomToSpare) {
    if (TAVO_TEST_SANITIZED) {
        GTEST_SKIP() << "a sanitizer's frames are larger than the library's own";
    }
    const StackCase &c = GetParam();
    if (static_cast<long>(kStack) < sysconf(_SC_THREAD_STACK_MIN)) {
        GTEST_SKIP() << "the C library here allows no thread stack under "
                     << sysconf(_SC_THREAD_STACK_MIN) << " bytes";
    }
    TempDir top;
    const std::string dir = top / "logs";
    ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
    auto r = RunInChild([&] {
        c.prepare(dir);
        if (!RunOnSmallStack(c.call, dir)) {
            _exit(3);
        }
    });
    // 128 + SIGSEGV when the stack overflowed into the guard page.
    ASSERT_EQ(r.status, 0) << r.out;
    if (c.holds != nullptr) {
        EXPECT_TRUE(ReadFile(dir + "/brindel_run.log").ends_with(c.holds))
            << ReadFile(dir + "/brindel_run.log");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Paths, SmallStackTest,
    ::testing::Values(
        StackCase{"ConsoleLine", Nothing, ARunLine, nullptr},
        StackCase{"FirstLine", InitProxy, ARunLine, "[on a small stack 16]\n"},
        StackCase{"EveryChannel", InitProxy, EveryChannel, "[on a small stack]\n"},
        StackCase{"Rotation", FullFile, ARunLine, "[on a small stack 16]\n"},
        StackCase{"Retention", TooManyRotated, ARunLine, "[on a small stack 16]\n"},
        StackCase{"UnsupportedLevelMessage", InitProxy, UnsupportedLevel, "[no such level]\n"},
        StackCase{"LinkAtTheNameMessages", LinkAtTheName, ARunLine, nullptr},
        StackCase{"FileSetAside", ReadableByOthers, ARunLine, "[on a small stack 16]\n"},
        StackCase{"DirectoryGoneMessages", DirectoryGone, ARunLine, nullptr}),
    tavo::test::RowName());

}  // namespace
