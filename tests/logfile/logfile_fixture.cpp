// SPDX-License-Identifier: MIT
#include "logfile/logfile_fixture.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace tavo::test {

void WriteLogFile(const std::string &path, const std::string &content) {
    WriteFile(path, content);
    // Set explicitly, so the mode is 0600 whatever the umask or an older file's mode.
    EXPECT_EQ(chmod(path.c_str(), 0600), 0) << path;
}

void InitChannels(const ChannelFiles &files) {
    ASSERT_EQ(VortanInitLog("TEST", files.run.c_str(), files.sec.c_str(), files.op.c_str()), 0);
}

std::vector<std::string> LinesOf(const std::string &path) {
    std::vector<std::string> lines;
    std::istringstream in(ReadFile(path));
    std::string line;
    while (std::getline(in, line)) {
        // getline meets the end of the file only on a last line without a line feed, so "a\nb"
        // gives "a\n" and "b", and a cut-off line stays visible.
        lines.push_back(line + (in.eof() ? "" : "\n"));
    }
    return lines;
}

bool LockedByAnotherProcess(const std::string &path, off_t from) {
    // The helper must not print again what the caller has buffered.
    fflush(stdout);
    pid_t pid = fork();
    if (pid == 0) {
        int fd = open(path.c_str(), O_RDONLY);
        struct flock query = {};
        // Asking for a write lock makes read locks conflict too; l_len stays 0, which reaches from
        // l_start to the end of the file, however far it grows.
        query.l_type = F_WRLCK;
        query.l_whence = SEEK_SET;
        query.l_start = from;
        if (fd < 0 || fcntl(fd, F_GETLK, &query) != 0) {
            _exit(2);
        }
        // F_GETLK sets l_type to F_UNLCK when nothing conflicts. Status 2, a failed query, also
        // reads as false in the caller.
        _exit(query.l_type == F_UNLCK ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 1;
}

void HoldWholeFileLockOrExit(const std::string &path, int lockedFd) {
    // Left open on return: closing any descriptor of this file in the process would drop its
    // record lock.
    int fd = open(path.c_str(), O_RDWR | O_CREAT, 0600);
    struct flock lock = {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    char byte = 1;
    if (fd < 0 || fcntl(fd, F_SETLKW, &lock) != 0 || write(lockedFd, &byte, 1) != 1) {
        _exit(2);
    }
}

void RunInProcesses(int count, const std::function<void(int)> &body) {
    std::vector<pid_t> children;
    for (int p = 0; p < count; ++p) {
        // Nothing buffered before the fork is printed twice.
        fflush(stdout);
        pid_t pid = fork();
        if (pid == 0) {
            body(p);
            // _exit does not flush stdio, so the body's output would be lost without this.
            fflush(stdout);
            _exit(0);
        }
        children.push_back(pid);
    }
    for (pid_t pid : children) {
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
}

bool WaitsForALock(pid_t pid) {
    std::ifstream locks("/proc/locks");
    std::string line;
    // The spaces keep pid 123 from matching 1234.
    std::string needle = ' ' + std::to_string(pid) + " ";
    while (std::getline(locks, line)) {
        // The kernel marks a blocked request with "->"; a lock already held has none.
        if (line.find("->") != std::string::npos && line.find(needle) != std::string::npos) {
            return true;
        }
    }
    return false;
}

}  // namespace tavo::test
