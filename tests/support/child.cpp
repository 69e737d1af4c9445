// SPDX-License-Identifier: MIT
#include "support/child.h"

#include <errno.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tavo::test {

// Runs a test body in a forked child, gathers its standard output through a temporary file and
// turns its wait status into a result; a child can also give up root.
ChildResult RunInChild(const std::function<void()> &body) {
    ChildResult result;
    FILE *capture = tmpfile();
    if (capture == nullptr) {
        ADD_FAILURE() << "tmpfile failed";
        return result;
    }
    // Text still buffered here would be copied into the child by fork and written a second time
    // when the child flushes.
    fflush(stdout);
    fflush(stderr);
    pid_t pid = fork();
    if (pid < 0) {
        fclose(capture);
        ADD_FAILURE() << "fork failed";
        return result;
    }
    if (pid == 0) {
        dup2(fileno(capture), STDOUT_FILENO);
        body();
        fflush(stdout);
        _exit(::testing::Test::HasFailure() ? 1 : 0);
    }
    int wstatus = 0;
    pid_t waited;
    do {
        waited = waitpid(pid, &wstatus, 0);
    } while (waited < 0 && errno == EINTR);
    if (waited < 0) {
        fclose(capture);
        ADD_FAILURE() << "waitpid failed, errno " << errno;
        return result;
    }
    if (WIFEXITED(wstatus)) {
        result.status = WEXITSTATUS(wstatus);
    } else if (WIFSIGNALED(wstatus)) {
        result.status = 128 + WTERMSIG(wstatus);
    }
    char buf[4096];
    off_t offset = 0;
    ssize_t got;
    // Reads from an explicit offset because the child shares this descriptor's file position and
    // has left it behind its output.
    while ((got = pread(fileno(capture), buf, sizeof buf, offset)) > 0) {
        result.out.append(buf, static_cast<size_t>(got));
        offset += got;
    }
    fclose(capture);
    return result;
}

void DropPrivileges() {
    const gid_t nobody = 65534;
    // The user id goes last: once it is dropped, the process may no longer change its groups.
    ASSERT_EQ(setgroups(1, &nobody), 0);
    ASSERT_EQ(setgid(nobody), 0);
    ASSERT_EQ(setuid(65534), 0);
}

}  // namespace tavo::test
