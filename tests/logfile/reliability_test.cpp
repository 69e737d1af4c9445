// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "logfile/logfile_fixture.h"
#include "logfile/writer.h"

namespace {

using tavo::test::CallSink;
using tavo::test::ChannelFiles;
using tavo::test::FixClock;
using tavo::test::InitChannels;
using tavo::test::kStamp;
using tavo::test::ListDir;
using tavo::test::ModeOf;
using tavo::test::ReadFile;
using tavo::test::RunInChild;
using tavo::test::RunInProcesses;
using tavo::test::TempDir;
using tavo::test::WriteFile;

constexpr uint64_t kLimit = 64 * 1024;
constexpr int kLinesPerThread = 2000;
constexpr char kPadding[] = "the same payload on every line of every writer";

// Every thread logs its lines, each carrying a unique (process, thread, n).
void LogFromThreads(int process, int threads) {
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([process, t] {
            for (int n = 0; n < kLinesPerThread; ++n) {
                LogMsg(TAVO_LOG_INFO, "p%d t%d n%d %s", process, t, n, kPadding);
            }
        });
    }
    for (std::thread &w : workers) {
        w.join();
    }
}

bool IsStamp(std::string_view s) {
    constexpr std::string_view shape = "dddd-dd-dd-dd:dd:dd";
    if (s.size() != shape.size()) {
        return false;
    }
    for (size_t i = 0; i < s.size(); ++i) {
        if (shape[i] == 'd' ? (s[i] < '0' || s[i] > '9') : s[i] != shape[i]) {
            return false;
        }
    }
    return true;
}

// Checks every file of the run log in dir, in name order (which is time
// order, the active file last): sizes, modes, and that each line is whole
// and one of the writers'. Hands each line's id to seen, in file order, and
// returns how many files there were.
template <typename Seen>
int ForEachLine(const std::string &dir, int processes, int threads, Seen seen) {
    int files = 0;
    for (const std::string &name : ListDir(dir)) {
        if (name.rfind("run", 0) != 0) {
            continue;
        }
        ++files;
        std::string path = dir + "/" + name;
        std::string text = ReadFile(path);
        EXPECT_LE(text.size(), kLimit) << name;
        EXPECT_EQ(ModeOf(path), name == "run.log" ? 0600u : 0400u) << name;
        EXPECT_TRUE(text.empty() || text.back() == '\n') << name << " ends in a torn line";
        size_t at = 0;
        while (at < text.size()) {
            size_t end = text.find('\n', at);
            if (end == std::string::npos) {
                break;
            }
            std::string_view line(text.data() + at, end - at);
            at = end + 1;
            constexpr std::string_view mid = "] [INFO] [VORTAN] [";
            int p = -1, t = -1, n = -1;
            char msg[128] = {};
            bool whole = line.size() > 21 + mid.size() && line[0] == '[' &&
                         IsStamp(line.substr(1, 19)) && line.substr(20, mid.size()) == mid &&
                         line.back() == ']';
            if (whole) {
                std::string body(line.substr(20 + mid.size(), line.size() - 21 - mid.size()));
                whole = sscanf(body.c_str(), "p%d t%d n%d", &p, &t, &n) == 3 && p >= 0 &&
                        p < processes && t >= 0 && t < threads && n >= 0 && n < kLinesPerThread &&
                        snprintf(msg, sizeof msg, "p%d t%d n%d %s", p, t, n, kPadding) > 0 &&
                        body == msg;
            }
            EXPECT_TRUE(whole) << name << ": " << line;
            if (!whole) {
                return files;
            }
            seen(p * threads + t, n);
        }
    }
    return files;
}

// Every line of every writer is there exactly once.
void CheckFiles(const std::string &dir, int processes, int threads) {
    std::vector<int> seen(static_cast<size_t>(processes * threads * kLinesPerThread), 0);
    int files = ForEachLine(dir, processes, threads, [&](int writer, int n) {
        ++seen[static_cast<size_t>(writer * kLinesPerThread + n)];
    });
    EXPECT_GT(files, 1) << "the limit never made the file rotate";
    for (size_t id = 0; id < seen.size(); ++id) {
        ASSERT_EQ(seen[id], 1) << "id " << id;
    }
}

// Retention has removed all but the newest keep rotated files. They are
// the newest if, in time order, what is left of each writer is its last
// lines without a gap: a removed file between two kept ones would cut a
// gap into the lines of some writer, and a removed newest file would take
// some writer's last line.
void CheckNewestKept(const std::string &dir, int processes, int threads, uint64_t keep) {
    std::vector<int> last(static_cast<size_t>(processes * threads), -1);
    int lines = 0;
    int files = ForEachLine(dir, processes, threads, [&](int writer, int n) {
        int &prev = last[static_cast<size_t>(writer)];
        EXPECT_TRUE(prev < 0 || n == prev + 1)
            << "writer " << writer << ": " << prev << " then " << n;
        prev = n;
        ++lines;
    });
    EXPECT_EQ(static_cast<uint64_t>(files), keep + 1);
    EXPECT_LT(lines, processes * threads * kLinesPerThread) << "retention never removed a file";
    for (size_t writer = 0; writer < last.size(); ++writer) {
        EXPECT_TRUE(last[writer] < 0 || last[writer] == kLinesPerThread - 1)
            << "writer " << writer << " ends at " << last[writer];
    }
}

void StartLogging(const ChannelFiles &files, uint64_t keep = 1000) {
    InitChannels(files);
    g_maxLogSize = kLimit;
    g_maxLogFileNum = keep;  // 1000: nothing is deleted
    g_logWrapper.runLogFunc = VortanRunFileLog;
}

TEST(Reliability, ThreadsShareOneChannel) {
    TempDir dir;
    ChannelFiles files(dir);
    auto r = RunInChild([&] {
        StartLogging(files);
        LogFromThreads(0, 4);
    });
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, "");
    CheckFiles(dir.path(), 1, 4);
}

// Each process rotates the shared file in its turn; none may write into a
// file that another has rotated away, nor rename another's fresh file. With
// a small count, retention removes files while other processes rotate.
void LogFromProcesses(const ChannelFiles &files, uint64_t keep, int processes, int threads) {
    StartLogging(files, keep);
    RunInProcesses(processes, [&](int p) { LogFromThreads(p, threads); });
}

constexpr int kProcesses = 4;
constexpr int kThreads = 4;

TEST(Reliability, ProcessesOfFourThreadsShareOneChannel) {
    TempDir dir;
    ChannelFiles files(dir);
    auto r = RunInChild([&] { LogFromProcesses(files, 1000, kProcesses, kThreads); });
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, "");
    CheckFiles(dir.path(), kProcesses, kThreads);
}

TEST(Reliability, ProcessesOfFourThreadsRotateWhileRetentionRemoves) {
    constexpr uint64_t kKeep = 3;
    TempDir dir;
    ChannelFiles files(dir);
    auto r = RunInChild([&] { LogFromProcesses(files, kKeep, kProcesses, kThreads); });
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, "");
    CheckNewestKept(dir.path(), kProcesses, kThreads, kKeep);
}

// Sixteen threads a process queue behind each other's batches while the
// processes rotate and retention removes: every writer's lines arrive whole,
// once and in its order, and exactly the kept count of files is left.
TEST(Reliability, ProcessesOfSixteenThreadsBatchWhileTheyRotateAndRetentionRemoves) {
    constexpr uint64_t kKeep = 3;
    TempDir dir;
    ChannelFiles files(dir);
    auto r = RunInChild([&] { LogFromProcesses(files, kKeep, kProcesses, 16); });
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, "");
    CheckNewestKept(dir.path(), kProcesses, 16, kKeep);
}

// A host whose threads keep logging while it forks: a child may be made
// while one of them is in the middle of a line, and must still log at once.
TEST(ForkingThreads, ChildrenOfALoggingHostLogAtOnce) {
    constexpr int kParentThreads = 8;
    constexpr int kChildren = 40;
    constexpr int kChildLines = 20;
    TempDir dir;
    ChannelFiles files(dir);
    auto r = RunInChild([&] {
        StartLogging(files);
        std::atomic<bool> forking{true};
        std::atomic<int> counts[kParentThreads] = {};
        std::vector<std::thread> workers;
        for (int t = 0; t < kParentThreads; ++t) {
            workers.emplace_back([t, &forking, &counts] {
                int n = 0;
                // On until every child is made, and never past the numbers
                // the audit knows.
                while (n < kLinesPerThread && (forking || n < 100)) {
                    LogMsg(TAVO_LOG_INFO, "p0 t%d n%d %s", t, n, kPadding);
                    counts[t] = ++n;
                }
            });
        }
        std::vector<pid_t> children;
        for (int c = 1; c <= kChildren; ++c) {
            pid_t pid = fork();
            if (pid == 0) {
                alarm(10);  // a child that hangs is killed, and counted below
                for (int n = 0; n < kChildLines; ++n) {
                    LogMsg(TAVO_LOG_INFO, "p%d t0 n%d %s", c, n, kPadding);
                }
                _exit(0);
            }
            children.push_back(pid);
        }
        forking = false;
        for (pid_t pid : children) {
            int status = 0;
            waitpid(pid, &status, 0);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
        }
        for (std::thread &w : workers) {
            w.join();
        }
        // The parent tells the audit what its threads logged.
        for (int t = 0; t < kParentThreads; ++t) {
            printf("t%d %d\n", t, counts[t].load());
        }
    });
    ASSERT_EQ(r.status, 0) << r.out;
    // Lines logged per writer (process * kParentThreads + thread).
    std::map<int, int> logged;
    for (int c = 1; c <= kChildren; ++c) {
        logged[c * kParentThreads] = kChildLines;
    }
    int t = -1, n = -1;
    for (const char *at = r.out.c_str(); sscanf(at, "t%d %d\n", &t, &n) == 2;
         at = strchr(at, '\n') + 1) {
        logged[t] = n;
    }
    ASSERT_EQ(logged.size(), static_cast<size_t>(kChildren + kParentThreads)) << r.out;
    std::map<std::pair<int, int>, int> seen;
    int fileCount =
        ForEachLine(dir.path(), kChildren + 1, kParentThreads, [&](int writer, int line) {
            ++seen[{writer, line}];
        });
    EXPECT_GT(fileCount, 1) << "the limit never made the file rotate";
    size_t expected = 0;
    for (const auto &[writer, count] : logged) {
        expected += static_cast<size_t>(count);
    }
    EXPECT_EQ(seen.size(), expected) << "lines were lost";
    for (const auto &[id, times] : seen) {
        ASSERT_EQ(times, 1) << "writer " << id.first << " line " << id.second;
        ASSERT_LT(id.second, logged[id.first]) << "writer " << id.first;
    }
}

// Each line opens the file by its path, so a log directory that is taken
// away (here moved, which a descriptor kept open would not notice) and made
// again loses only the lines logged while it was gone.
TEST(Reliability, LogDirectoryTakenAwayAndMadeAgainGetsTheNextLine) {
    TempDir top;
    std::string dir = top / "logs";
    std::string path = dir + "/run.log";
    ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
    auto r = RunInChild([&] {
        FixClock();
        ASSERT_EQ(VortanInitLog("T", path.c_str(), path.c_str(), path.c_str()), 0);
        CallSink(VortanRunFileLog, "m", 3, "before");
        ASSERT_EQ(rename(dir.c_str(), (top / "old").c_str()), 0);
        CallSink(VortanRunFileLog, "m", 3, "gone");
        ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
        CallSink(VortanRunFileLog, "m", 3, "after");
    });
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out,
              "The directory in the path is unreachable.\n"
              "The path does not exist or the soft link exists.\n");
    EXPECT_EQ(ReadFile(top / "old/run.log"), std::string(kStamp) + "[INFO] [m] [before]\n");
    EXPECT_EQ(ReadFile(path), std::string(kStamp) + "[INFO] [m] [after]\n");
}

TEST(Reliability, SymlinkPlantedBetweenTwoLinesIsRefused) {
    TempDir dir;
    ChannelFiles files(dir);
    WriteFile(dir / "target", "precious\n");
    auto r = RunInChild([&] {
        InitChannels(files);
        CallSink(VortanRunFileLog, "m", 3, "first");
        ASSERT_EQ(rename(files.run.c_str(), (dir / "first.log").c_str()), 0);
        ASSERT_EQ(symlink((dir / "target").c_str(), files.run.c_str()), 0);
        int fds = tavo::test::OpenDescriptorCount();
        CallSink(VortanRunFileLog, "m", 3, "second");
        EXPECT_EQ(tavo::test::OpenDescriptorCount(), fds);
        ASSERT_EQ(unlink(files.run.c_str()), 0);
        CallSink(VortanRunFileLog, "m", 3, "third");
    });
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out,
              "\"run.log\" is a symbolic link.\n"
              "The path does not exist or the soft link exists.\n");
    EXPECT_EQ(ReadFile(dir / "target"), "precious\n");
    EXPECT_NE(ReadFile(dir / "first.log").find("[first]"), std::string::npos);
    std::string now = ReadFile(files.run);
    EXPECT_EQ(now.find("[second]"), std::string::npos);
    EXPECT_NE(now.find("[third]"), std::string::npos);
}

}  // namespace
