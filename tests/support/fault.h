// SPDX-License-Identifier: MIT
// Fault injection from outside the library. The test executables link with
// -Wl,--wrap=<call> for each call below, so that the library's references to it
// land in fault.cpp, which forwards to the real call unless a case armed a
// failure or installed a fake. Nothing inside the library knows about this.
#pragma once

#include <pwd.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <time.h>

#include <cerrno>
#include <functional>

namespace tavo::test {

enum class Call {
    Malloc,
    Calloc,
    Realloc,
    Time,
    Localtime,
    Fchmod,
    Fcntl,
    Opendir,
    Getpwuid,
    Ttyname,
    Fseek,
    Fwrite,
    Fflush,
    Fdopen,
    Realpath,
    Mkdir,
    Access,
    Fstat,
    Write,
    Free,  // counted only (non-null pointers); arming it has no effect
    Fopencookie,
    Renameat2,
    Open,
    Ftruncate,
    Stat,
    MutexLock,
    Getutent,
    Unlinkat,
    Openat,
    Writev,
    // openat2, which the library calls through syscall(2). It stands where
    // open(2) and opendir(3) stood, so it also answers to their failures: a
    // file's open to Open, a directory's to Opendir (as does an open or
    // openat of a directory to be listed). Openat2 itself fails it before
    // those are asked, as a kernel without it would (ENOSYS).
    Openat2,
    Linkat,
    // vsnprintf and, in fortified builds, __vsnprintf_chk, behind every
    // bounded formatter: counted to show what is refused before formatting.
    Vsnprintf,
    // read(2), also as __read_chk in fortified builds, and send(2): the
    // stream calls of tavo.hpp, which its inline code makes in the tests.
    Read,
    Send,
    Count_
};

// Makes the nth call from now (1 = the next one) fail with errno err; with
// sticky, every call from then on fails too. Counting starts afresh.
void FailCall(Call call, int nth = 1, int err = EIO, bool sticky = false);
// Makes the nth allocation from now fail with err, whether the library makes
// it with malloc or calloc: an optimiser may merge a malloc and the zeroing
// after it into one calloc, and a case counting allocations must not depend
// on which compiler built the library.
void FailAllocation(int nth, int err = ENOMEM);
// Allocations (malloc and calloc) since the last FailAllocation or ClearFaults.
int AllocationCount();
// Disarms every failure, removes every fake and resets the counters.
void ClearFaults();
// How many times the library made the call since the last FailCall on it or
// ClearFaults (counted whether or not it failed).
int CallCount(Call call);
// Starts counting a call without arming a failure.
void CountCalls(Call call);

// Fakes that replace a call's answer entirely while set (nullptr: real call).
extern struct passwd *(*g_fakeGetpwuid)(uid_t uid);
extern int (*g_fakeTtynameR)(int fd, char *buf, size_t len);
// A fixed clock: while nonzero, time() returns this value.
extern time_t g_fakeNow;
// Replaces write(2) while set; the real one stays reachable as RealWrite.
extern ssize_t (*g_fakeWrite)(int fd, const void *data, size_t len);
ssize_t RealWrite(int fd, const void *data, size_t len);
// The same for read(2) and send(2).
extern ssize_t (*g_fakeRead)(int fd, void *data, size_t len);
ssize_t RealRead(int fd, void *data, size_t len);
extern ssize_t (*g_fakeSend)(int fd, const void *data, size_t len, int flags);
ssize_t RealSend(int fd, const void *data, size_t len, int flags);
// The same for writev(2).
extern ssize_t (*g_fakeWritev)(int fd, const struct iovec *lines, int count);
ssize_t RealWritev(int fd, const struct iovec *lines, int count);
// While nonzero, a file system that has run out of inodes: an open or openat
// that would create a file fails with ENOSPC while the directory it would go
// into holds this many entries or more ("." and ".." not counted).
extern int g_inodeBudget;
// Runs just before every wrapped call the library makes while set, for a
// case that changes the file system at an exact step (another process
// planting a file between two calls, say).
extern void (*g_beforeCall)(Call call);

// Runs act once, just before the nth wrapped call of that kind that comes
// from now (at once for nth 0), for a case that changes the file system at
// an exact step of the library's. In place of g_beforeCall while it lives.
class BeforeNthCall {
  public:
    BeforeNthCall(Call call, int nth, std::function<void()> act);
    ~BeforeNthCall();
    BeforeNthCall(const BeforeNthCall &) = delete;
    BeforeNthCall &operator=(const BeforeNthCall &) = delete;
};

// Disarms everything when the scope ends, so one case cannot leak a fault
// into the next.
class FaultScope {
  public:
    FaultScope() { ClearFaults(); }
    ~FaultScope() { ClearFaults(); }
    FaultScope(const FaultScope &) = delete;
    FaultScope &operator=(const FaultScope &) = delete;
};

// Whether this kernel (or the emulator the tests run under) has openat2: a
// case that counts the library's directory opens, or that needs the per-line
// open to refuse a link in the directory part, means nothing without it.
bool KernelOffersOpenat2();

}  // namespace tavo::test
