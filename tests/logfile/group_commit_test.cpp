// SPDX-License-Identifier: MIT
// Lines of several threads that wait at once go into the file together, and
// each keeps the fate it would have alone. Batches are made on purpose: a
// helper process holds the record lock while the threads queue, so that
// they are all waiting when it lets go.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "logfile/logfile_fixture.h"

namespace {

using tavo::test::CallSink;
using tavo::test::ChannelFiles;
using tavo::test::FixClock;
using tavo::test::HoldWholeFileLockOrExit;
using tavo::test::InitChannels;
using tavo::test::kStamp;
using tavo::test::LinesOf;
using tavo::test::ListDir;
using tavo::test::LockedByAnotherProcess;
using tavo::test::ReadFile;
using tavo::test::RunInChild;
using tavo::test::RunInProcesses;
using tavo::test::TempDir;
using tavo::test::WriteLogFile;

// Another process that holds the whole-file record lock of path until it is
// let go.
class LockHolder {
  public:
    explicit LockHolder(const std::string &path) {
        int locked[2];
        int release[2];
        if (pipe(locked) != 0 || pipe(release) != 0) {
            ADD_FAILURE() << "pipe";
            return;
        }
        fflush(stdout);
        pid_ = fork();
        if (pid_ == 0) {
            close(locked[0]);
            close(release[1]);
            HoldWholeFileLockOrExit(path, locked[1]);
            char byte = 1;
            // Returns when the parent lets go; what it returns does not matter.
            [[maybe_unused]] ssize_t released = read(release[0], &byte, 1);
            _exit(0);
        }
        close(locked[1]);
        close(release[0]);
        release_ = release[1];
        char byte = 0;
        EXPECT_EQ(read(locked[0], &byte, 1), 1) << "the helper did not lock " << path;
        close(locked[0]);
    }
    ~LockHolder() { Release(); }
    LockHolder(const LockHolder &) = delete;
    LockHolder &operator=(const LockHolder &) = delete;

    void Release() {
        if (release_ < 0) {
            return;
        }
        close(release_);
        release_ = -1;
        int status = 0;
        waitpid(pid_, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }

  private:
    pid_t pid_ = -1;
    int release_ = -1;
};

char StateOf(pid_t tid) {
    std::string stat = ReadFile("/proc/self/task/" + std::to_string(tid) + "/stat");
    size_t paren = stat.rfind(')');
    return paren == std::string::npos || paren + 2 >= stat.size() ? '?' : stat[paren + 2];
}

// Waits until every thread in tids has been asleep (in a wait for a lock or
// for its turn) for a few looks in a row.
void SettleAsleep(const std::atomic<pid_t> *tids, size_t count) {
    int calm = 0;
    for (int look = 0; look < 2000 && calm < 5; ++look) {
        bool asleep = true;
        for (size_t i = 0; i < count; ++i) {
            asleep = asleep && tids[i].load() != 0 && StateOf(tids[i].load()) == 'S';
        }
        calm = asleep ? calm + 1 : 0;
        usleep(10000);
    }
    ASSERT_EQ(calm, 5) << "the threads never all waited";
}

// Threads that log one line each on the run channel, "<name> <n>" padded to
// one length, and report their thread ids.
class OneLineEach {
  public:
    explicit OneLineEach(int threads, int first = 0) : tids_(static_cast<size_t>(threads)) {
        for (int t = 0; t < threads; ++t) {
            workers_.emplace_back([this, t, first] {
                tids_[static_cast<size_t>(t)] = static_cast<pid_t>(syscall(SYS_gettid));
                LogMsg(TAVO_LOG_INFO, "%s", Message(first + t).c_str());
            });
        }
    }
    ~OneLineEach() { Join(); }
    OneLineEach(const OneLineEach &) = delete;
    OneLineEach &operator=(const OneLineEach &) = delete;

    void Settle() const { SettleAsleep(tids_.data(), tids_.size()); }
    void Join() {
        for (std::thread &w : workers_) {
            if (w.joinable()) {
                w.join();
            }
        }
    }
    static std::string Message(int t) {
        char text[32];
        snprintf(text, sizeof text, "thread %02d of the batch", t);
        return text;
    }
    static std::string Line(int t) {
        return std::string(kStamp) + "[INFO] [VORTAN] [" + Message(t) + "]\n";
    }

  private:
    std::vector<std::atomic<pid_t>> tids_;
    std::vector<std::thread> workers_;
};

// The most lines one writev carried.
std::atomic<int> g_widestWritev{0};

ssize_t RecordWritev(int fd, const struct iovec *lines, int count) {
    int seen = g_widestWritev.load();
    while (count > seen && !g_widestWritev.compare_exchange_weak(seen, count)) {
    }
    return tavo::test::RealWritev(fd, lines, count);
}

void StartRunChannel(const ChannelFiles &files, uint64_t maxSize = 1u << 20) {
    FixClock();
    InitChannels(files);
    g_maxLogSize = maxSize;
    g_maxLogFileNum = 10;
    g_logWrapper.runLogFunc = VortanRunFileLog;
    g_widestWritev = 0;
    tavo::test::g_fakeWritev = RecordWritev;
}

// Each of threads logs one line while the run file is locked by another
// process, so that all of them are queued when it lets go.
void LogOneBatch(const ChannelFiles &files, int threads) {
    LockHolder holder(files.run);
    OneLineEach lines(threads);
    lines.Settle();
    holder.Release();
}

// Sorted, for comparing sets of lines whatever order the threads queued in.
std::vector<std::string> Sorted(std::vector<std::string> lines) {
    std::sort(lines.begin(), lines.end());
    return lines;
}

std::vector<std::string> AllLines(int threads) {
    std::vector<std::string> lines;
    for (int t = 0; t < threads; ++t) {
        lines.push_back(OneLineEach::Line(t));
    }
    return lines;
}

TEST(GroupCommitThreads, QueuedLinesGoIntoTheFileWithOneWrite) {
    constexpr int kThreads = 6;
    TempDir dir;
    ChannelFiles files(dir);
    WriteLogFile(files.run, "");
    auto r = RunInChild([&] {
        StartRunChannel(files);
        LogOneBatch(files, kThreads);
        // The writer's own line and every line queued behind it.
        EXPECT_EQ(g_widestWritev.load(), kThreads);
    });
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(Sorted(LinesOf(files.run)), AllLines(kThreads));
}

// The size is checked line by line: the lines that fit go into the full
// file, the rest into the fresh one, and the file rotates at exactly the
// line where it would if each line came alone.
TEST(GroupCommitThreads, BatchAcrossARotationPutsEachLineIntoItsFile) {
    constexpr int kThreads = 6;
    const size_t lineLen = OneLineEach::Line(0).size();
    const std::string old(2 * lineLen - 1, 'o');
    // Room for the old lines and two more; the third passes the limit.
    const uint64_t limit = 4 * lineLen + lineLen / 2;
    TempDir dir;
    ChannelFiles files(dir);
    WriteLogFile(files.run, old + "\n");
    const std::string rotated = dir / "run.2024-03-05-07-08-09.log";
    auto r = RunInChild([&] {
        StartRunChannel(files, limit);
        LogOneBatch(files, kThreads);
        // Two lines into the full file, one alone after the rotation, then
        // the last three together.
        EXPECT_EQ(g_widestWritev.load(), 3);
    });
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, "");
    ASSERT_EQ(ListDir(dir.path()),
              (std::vector<std::string>{"run.2024-03-05-07-08-09.log", "run.log"}));
    std::vector<std::string> full = LinesOf(rotated);
    std::vector<std::string> fresh = LinesOf(files.run);
    ASSERT_EQ(full.size(), 3u);
    EXPECT_EQ(full[0], old + "\n");
    EXPECT_EQ(fresh.size(), 4u);
    std::vector<std::string> written(full.begin() + 1, full.end());
    written.insert(written.end(), fresh.begin(), fresh.end());
    EXPECT_EQ(Sorted(written), AllLines(kThreads));
    EXPECT_LE(ReadFile(rotated).size(), limit);
    EXPECT_GT(ReadFile(rotated).size() + lineLen, limit);
}

// A write cut short in the middle of a batch loses only the line that did
// not reach the file whole; nothing of it stays behind, and the lines after
// it have their own try.
std::atomic<int> g_writevCalls{0};

ssize_t WriteOneAndAHalfThenFail(int fd, const struct iovec *lines, int count) {
    if (++g_writevCalls == 1 && count >= 2) {
        struct iovec cut[2] = {lines[0], lines[1]};
        cut[1].iov_len /= 2;
        return tavo::test::RealWritev(fd, cut, 2);
    }
    if (g_writevCalls == 2) {
        errno = ENOSPC;
        return -1;
    }
    return tavo::test::RealWritev(fd, lines, count);
}

TEST(GroupCommitThreads, ShortWriteInABatchLosesOnlyTheCutLine) {
    constexpr int kThreads = 5;
    TempDir dir;
    ChannelFiles files(dir);
    WriteLogFile(files.run, "");
    auto r = RunInChild([&] {
        StartRunChannel(files);
        g_writevCalls = 0;
        tavo::test::g_fakeWritev = WriteOneAndAHalfThenFail;
        LogOneBatch(files, kThreads);
        EXPECT_GE(g_writevCalls.load(), 3);
    });
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, "Failed to write the log file, the line is lost. errno = 28\n");
    std::vector<std::string> left = LinesOf(files.run);
    ASSERT_EQ(left.size(), static_cast<size_t>(kThreads - 1)) << ReadFile(files.run);
    std::set<std::string> expected;
    for (const std::string &line : AllLines(kThreads)) {
        expected.insert(line);
    }
    for (const std::string &line : left) {
        EXPECT_EQ(expected.erase(line), 1u) << "not a whole line of the batch: " << line;
    }
}

// The names of the open descriptors that lead to any of paths.
int DescriptorsOf(const std::vector<std::string> &paths) {
    int found = 0;
    for (const std::string &fd : ListDir("/proc/self/fd")) {
        char target[4096] = {};
        std::string link = "/proc/self/fd/" + fd;
        if (readlink(link.c_str(), target, sizeof target - 1) > 0 &&
            std::find(paths.begin(), paths.end(), std::string(target)) != paths.end()) {
            ++found;
        }
    }
    return found;
}

// A fork waits for the batch being written, and the child starts with no
// descriptor of the writer's: not the held file, nor one that a writer
// opened ahead while it waited for g_logMutex. Here the fork waits before
// the other lines come, so it is let in right after the first batch.
TEST(GroupCommitThreads, ForkWaitsForTheBatchAndTheChildHoldsNoLogDescriptor) {
    constexpr int kThreads = 4;
    TempDir dir;
    ChannelFiles files(dir);
    WriteLogFile(files.run, "");
    WriteLogFile(files.sec, "");
    auto r = RunInChild([&] {
        StartRunChannel(files);
        g_logWrapper.secLogFunc = VortanSecFileLog;
        LockHolder holder(files.run);
        OneLineEach first(1);
        first.Settle();
        int childStatus = -1;
        std::atomic<pid_t> forkerTid{0};
        std::thread forker([&] {
            forkerTid = static_cast<pid_t>(syscall(SYS_gettid));
            fflush(stdout);
            pid_t pid = fork();
            if (pid == 0) {
                alarm(10);
                // 1: a descriptor came along; 2: the fork did not wait for
                // the batch.
                int held = DescriptorsOf({files.run, files.sec});
                size_t lines = LinesOf(files.run).size();
                LogMsg(TAVO_LOG_INFO, "child line");
                _exit(held != 0 ? 1 : lines != static_cast<size_t>(kThreads) ? 2 : 0);
            }
            waitpid(pid, &childStatus, 0);
        });
        SettleAsleep(&forkerTid, 1);
        OneLineEach others(kThreads - 1, 1);
        std::atomic<pid_t> secTid{0};
        std::thread security([&] {
            secTid = static_cast<pid_t>(syscall(SYS_gettid));
            SecLogMsg(TAVO_LOG_INFO, "security line");
        });
        others.Settle();
        SettleAsleep(&secTid, 1);
        holder.Release();
        first.Join();
        others.Join();
        security.join();
        forker.join();
        EXPECT_TRUE(WIFEXITED(childStatus) && WEXITSTATUS(childStatus) == 0) << childStatus;
    });
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, "");
    std::vector<std::string> expected = AllLines(kThreads);
    expected.push_back(std::string(kStamp) + "[INFO] [VORTAN] [child line]\n");
    EXPECT_EQ(Sorted(LinesOf(files.run)), Sorted(expected));
    EXPECT_EQ(ReadFile(files.sec), std::string(kStamp) + "[INFO] [VORTAN] [security line]\n");
}

// A thread cancelled while it waits for another process's lock, and one
// cancelled while its line waits behind it, both finish their lines; the
// cancel acts at their next cancellation point. The process logs and forks
// afterwards, and no lock is left held.
TEST(GroupCommitThreads, CancelledWhileWaitingFinishesTheLineAndFreesEverything) {
    TempDir dir;
    ChannelFiles files(dir);
    WriteLogFile(files.run, "");
    auto r = RunInChild([&] {
        StartRunChannel(files);
        LockHolder holder(files.run);
        std::atomic<pid_t> tids[2] = {};
        pthread_t threads[2];
        for (int t = 0; t < 2; ++t) {
            auto body = [](void *arg) -> void * {
                *static_cast<std::atomic<pid_t> *>(arg) = static_cast<pid_t>(syscall(SYS_gettid));
                LogMsg(TAVO_LOG_INFO, "cancelled thread");
                for (;;) {
                    pause();  // a cancellation point
                }
                return nullptr;
            };
            ASSERT_EQ(pthread_create(&threads[t], nullptr, body, &tids[t]), 0);
            // One after the other: the first waits for the lock, the second
            // behind it.
            SettleAsleep(tids, static_cast<size_t>(t) + 1);
        }
        for (pthread_t thread : threads) {
            EXPECT_EQ(pthread_cancel(thread), 0);
        }
        usleep(50000);
        holder.Release();
        for (pthread_t thread : threads) {
            void *result = nullptr;
            EXPECT_EQ(pthread_join(thread, &result), 0);
            EXPECT_EQ(result, PTHREAD_CANCELED);
        }
        LogMsg(TAVO_LOG_INFO, "after the cancel");
        fflush(stdout);
        pid_t pid = fork();
        if (pid == 0) {
            alarm(10);
            LogMsg(TAVO_LOG_INFO, "child line");
            _exit(0);
        }
        int status = -1;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        EXPECT_FALSE(LockedByAnotherProcess(files.run));
    });
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, "");
    std::vector<std::string> lines = LinesOf(files.run);
    ASSERT_EQ(lines.size(), 4u) << ReadFile(files.run);
    EXPECT_EQ(lines[0], std::string(kStamp) + "[INFO] [VORTAN] [cancelled thread]\n");
    EXPECT_EQ(lines[1], lines[0]);
    EXPECT_EQ(lines[2], std::string(kStamp) + "[INFO] [VORTAN] [after the cancel]\n");
    EXPECT_EQ(lines[3], std::string(kStamp) + "[INFO] [VORTAN] [child line]\n");
}

// Waits up to ten seconds (0: only looks) for pid to end; its status, or -1
// while it runs.
int WaitFor(pid_t pid, int seconds = 10) {
    for (int look = 0;; ++look) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) {
            return status;
        }
        if (look >= seconds * 100) {
            return -1;
        }
        usleep(10000);
    }
}

bool WaitForText(const std::string &path, const std::string &text) {
    for (int look = 0; look < 1000; ++look) {
        if (ReadFile(path).find(text) != std::string::npos) {
            return true;
        }
        usleep(10000);
    }
    return false;
}

// A host whose standard output is a pipe that nobody reads stops in the
// print of a line's message; by then its record lock is free, so another
// process's line is not held up.
TEST(GroupCommit, MessagesForAFullPipeHoldNoOtherProcess) {
    TempDir dir;
    ChannelFiles files(dir);
    WriteLogFile(files.run, "");
    auto r = RunInChild([&] {
        StartRunChannel(files);
        int out[2];
        ASSERT_EQ(pipe(out), 0);
        ASSERT_EQ(fcntl(out[1], F_SETFL, O_NONBLOCK), 0);
        char fill[4096] = {};
        while (write(out[1], fill, sizeof fill) > 0) {
        }
        ASSERT_EQ(fcntl(out[1], F_SETFL, 0), 0);
        fflush(stdout);
        pid_t blocked = fork();
        if (blocked == 0) {
            dup2(out[1], STDOUT_FILENO);
            setvbuf(stdout, nullptr, _IONBF, 0);
            CallSink(VortanRunFileLog, "m", 7, "level seven");
            _exit(0);
        }
        close(out[1]);
        ASSERT_TRUE(WaitForText(files.run, "[level seven]")) << "the line never reached the file";
        pid_t other = fork();
        if (other == 0) {
            alarm(10);
            CallSink(VortanRunFileLog, "m", 3, "another process");
            _exit(0);
        }
        int status = WaitFor(other);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "held up: " << status;
        EXPECT_EQ(WaitFor(blocked, 0), -1) << "the message did not wait for the pipe";
        // Drained, the pipe takes the message and the host goes on.
        ASSERT_EQ(fcntl(out[0], F_SETFL, O_NONBLOCK), 0);
        std::string printed;
        status = -1;
        for (int look = 0; look < 1000 && status == -1; ++look) {
            ssize_t n;
            while ((n = read(out[0], fill, sizeof fill)) > 0) {
                printed.append(fill, static_cast<size_t>(n));
            }
            status = WaitFor(blocked, 0);
            usleep(10000);
        }
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        EXPECT_NE(printed.find("Unsupported log level.\n"), std::string::npos);
    });
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(ReadFile(files.run), std::string(kStamp) + "[UnKnown] [m] [level seven]\n" + kStamp +
                                       "[INFO] [m] [another process]\n");
}

// With files of 1 KiB and 64 writers, a writer finds the file it opened
// rotated away more often than not; it follows the file until it holds the
// one at the path, so no line is lost however often that takes.
TEST(GroupCommit, SixtyFourProcessesWithTinyFilesLoseNoLine) {
    constexpr int kProcesses = 64;
    constexpr int kLines = 200;
    TempDir dir;
    ChannelFiles files(dir);
    auto r = RunInChild([&] {
        InitChannels(files);
        g_maxLogSize = 1024;
        g_maxLogFileNum = 1000000;
        g_logWrapper.runLogFunc = VortanRunFileLog;
        RunInProcesses(kProcesses, [](int p) {
            for (int n = 0; n < kLines; ++n) {
                LogMsg(TAVO_LOG_INFO, "p%02d n%03d", p, n);
            }
        });
    });
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, "");
    std::vector<int> seen(kProcesses * kLines, 0);
    size_t files_ = 0;
    for (const std::string &name : ListDir(dir.path())) {
        if (name.rfind("run", 0) != 0) {
            continue;
        }
        ++files_;
        for (const std::string &line : LinesOf(dir / name)) {
            int p = -1;
            int n = -1;
            const char *body = strstr(line.c_str(), "[VORTAN] [p");
            ASSERT_TRUE(body != nullptr && sscanf(body, "[VORTAN] [p%d n%d]", &p, &n) == 2 &&
                        p >= 0 && p < kProcesses && n >= 0 && n < kLines)
                << name << ": " << line;
            ++seen[static_cast<size_t>(p * kLines + n)];
        }
    }
    EXPECT_GT(files_, 100u);
    for (size_t id = 0; id < seen.size(); ++id) {
        ASSERT_EQ(seen[id], 1) << "process " << id / kLines << " line " << id % kLines;
    }
}

}  // namespace
