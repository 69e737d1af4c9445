// SPDX-License-Identifier: MIT
#include "support/fault.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <linux/openat2.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <utmp.h>

#include <atomic>

namespace tavo::test {

// Stands in front of C library calls so that a test can make the nth one fail, count calls, swap
// in a fake or act just before a call. A test arms global state through FailCall, FailAllocation,
// CountCalls or the fake pointers, and the __wrap_ functions consult it. Most wrappers ask
// ShouldFail first, which runs the hook, counts the call and decides; after that comes a fake
// where one is set, then the __real_ function. All of this state is global to the process, so
// ClearFaults has to run between cases, after any counts have been read.
struct passwd *(*g_fakeGetpwuid)(uid_t uid) = nullptr;
int (*g_fakeTtynameR)(int fd, char *buf, size_t len) = nullptr;
// Zero means the real clock, so the epoch itself cannot be faked.
time_t g_fakeNow = 0;
// The number of entries a directory may hold before creating another file in it fails; zero or
// less sets no limit.
int g_inodeBudget = 0;
ssize_t (*g_fakeWrite)(int fd, const void *data, size_t len) = nullptr;
ssize_t (*g_fakeRead)(int fd, void *data, size_t len) = nullptr;
ssize_t (*g_fakeSend)(int fd, const void *data, size_t len, int flags) = nullptr;
ssize_t (*g_fakeWritev)(int fd, const struct iovec *lines, int count) = nullptr;
// Runs before the call is counted or judged, so a hook can still arm a failure for the very call
// it was told about.
void (*g_beforeCall)(Call call) = nullptr;

namespace {

// Plain atomics only: the allocation wrappers run through here, so nothing in
// this file may allocate.
struct Slot {
    std::atomic<int> countdown{0};  // 0: disarmed
    // Counts attempts, so calls that were made to fail or went to a fake are included.
    std::atomic<int> calls{0};
    std::atomic<int> err{0};
    // What was asked for when arming: keep failing after the nth call instead of failing once.
    std::atomic<bool> sticky{false};
    // Set once a sticky failure has struck; from then on ShouldFail no longer looks at countdown.
    std::atomic<bool> failing{false};
};

// Count_ serves as the array size, so it must never be passed to SlotOf, where it would index one
// past the end.
Slot g_slots[static_cast<int>(Call::Count_)];
Slot g_allocations;  // malloc and calloc together

Slot &SlotOf(Call call) {
    return g_slots[static_cast<int>(call)];
}

}  // namespace

// Restarts the count, so nth is relative to this moment and not to the start of the test. The
// countdown is stored last: a thread that sees it armed also finds the err and sticky values that
// belong to it.
static void Arm(Slot &s, int nth, int err, bool sticky) {
    s.calls = 0;
    s.err = err;
    s.sticky = sticky;
    s.failing = false;
    s.countdown = nth;
}

void FailCall(Call call, int nth, int err, bool sticky) {
    Arm(SlotOf(call), nth, err, sticky);
}

// Counts malloc and calloc as one sequence: with nth 3, a malloc, a calloc and a malloc make the
// last one fail. It fails once and is never sticky. An nth of 0 fails nothing and just restarts
// AllocationCount.
void FailAllocation(int nth, int err) {
    Arm(g_allocations, nth, err, false);
}

int AllocationCount() {
    return g_allocations.calls.load();
}

// Drops an armed failure for this call as well; err and sticky may keep old values because they
// are read only when a countdown runs out.
void CountCalls(Call call) {
    Slot &s = SlotOf(call);
    s.countdown = 0;
    s.failing = false;
    s.calls = 0;
}

static void Disarm(Slot &s) {
    s.countdown = 0;
    s.calls = 0;
    s.failing = false;
    s.sticky = false;
}

// Zeroes the counters too, so CallCount and AllocationCount must be read before this.
void ClearFaults() {
    for (Slot &s : g_slots) {
        Disarm(s);
    }
    Disarm(g_allocations);
    g_fakeGetpwuid = nullptr;
    g_fakeTtynameR = nullptr;
    g_fakeNow = 0;
    g_inodeBudget = 0;
    g_fakeWrite = nullptr;
    g_fakeRead = nullptr;
    g_fakeSend = nullptr;
    g_fakeWritev = nullptr;
    g_beforeCall = nullptr;
}

int CallCount(Call call) {
    return SlotOf(call).calls.load();
}

// True when this call is to fail; errno is then set.
static bool ShouldFail(Slot &s) {
    // Counted before any decision, so a failing call shows up in CallCount as well.
    s.calls.fetch_add(1);
    if (s.failing.load()) {
        errno = s.err.load();
        return true;
    }
    // With nth 3 the countdown goes 3, 2, 1: two calls pass and the third, which finds 1, fails.
    // It then stays at 0, and later calls pass unless the failure is sticky.
    int left = s.countdown.load();
    if (left <= 0) {
        return false;
    }
    // The value before the subtraction decides. If two threads both loaded 1 above, just one of
    // them gets 1 back here and fails; the other gets 0, and the countdown it leaves at -1 still
    // reads as disarmed.
    if (s.countdown.fetch_sub(1) != 1) {
        return false;
    }
    if (s.sticky.load()) {
        s.failing = true;
    }
    errno = s.err.load();
    return true;
}

static bool ShouldFail(Call call) {
    // The hook's own calls pass through here too.
    static thread_local bool inHook = false;
    // Without the per-thread flag, a hook that makes a wrapped call would call itself without end.
    // Its calls are still counted and can still fail.
    if (g_beforeCall != nullptr && !inHook) {
        inHook = true;
        g_beforeCall(call);
        inHook = false;
    }
    return ShouldFail(SlotOf(call));
}

// Both counters advance on every allocation.
static bool ShouldFailAllocation(Call call) {
    // Both are evaluated before the "or", since short-circuiting would leave the shared counter
    // behind whenever the call's own slot fails. If both fail, errno comes from the shared slot.
    const bool own = ShouldFail(call);
    const bool any = ShouldFail(g_allocations);
    return own || any;
}

}  // namespace tavo::test

using tavo::test::Call;
using tavo::test::ShouldFail;
using tavo::test::ShouldFailAllocation;

// Relies on the linker's --wrap option: references to name go to __wrap_name, and __real_name
// reaches the original. The argument fails is pasted in as an expression, so it is evaluated on
// each call; params and args carry their own parentheses.
#define TAVO_WRAP_WHEN(ret, name, fails, params, args, failed) \
    extern "C" ret __real_##name params;                       \
    extern "C" ret __wrap_##name params {                      \
        if (fails) {                                           \
            return failed;                                     \
        }                                                      \
        return __real_##name args;                             \
    }
// The failed value is returned with errno already set by ShouldFail.
#define TAVO_WRAP(ret, name, call, params, args, failed) \
    TAVO_WRAP_WHEN(ret, name, ShouldFail(Call::call), params, args, failed)

// These two advance the shared allocation counter besides their own; realloc has only its own
// slot, so FailAllocation does not reach it. Further down, vsnprintf and its fortified form share
// one slot, so a count is the same whichever of them the build calls.
TAVO_WRAP_WHEN(void *, malloc, ShouldFailAllocation(Call::Malloc), (size_t n), (n), nullptr)
TAVO_WRAP_WHEN(void *, calloc, ShouldFailAllocation(Call::Calloc), (size_t n, size_t m), (n, m),
               nullptr)
TAVO_WRAP(void *, realloc, Realloc, (void *p, size_t n), (p, n), nullptr)
TAVO_WRAP(struct tm *, localtime_r, Localtime, (const time_t *t, struct tm *out), (t, out), nullptr)
TAVO_WRAP(int, fchmod, Fchmod, (int fd, mode_t mode), (fd, mode), -1)
TAVO_WRAP(DIR *, opendir, Opendir, (const char *path), (path), nullptr)
TAVO_WRAP(int, fseek, Fseek, (FILE * f, long off, int whence), (f, off, whence), -1)
TAVO_WRAP(size_t, fwrite, Fwrite, (const void *p, size_t size, size_t n, FILE *f), (p, size, n, f),
          0)
TAVO_WRAP(int, fflush, Fflush, (FILE * f), (f), EOF)
TAVO_WRAP(int, vsnprintf, Vsnprintf, (char *s, size_t n, const char *format, va_list args),
          (s, n, format, args), -1)
TAVO_WRAP(int, __vsnprintf_chk, Vsnprintf,
          (char *s, size_t n, int flag, size_t size, const char *format, va_list args),
          (s, n, flag, size, format, args), -1)
TAVO_WRAP(FILE *, fdopen, Fdopen, (int fd, const char *mode), (fd, mode), nullptr)
TAVO_WRAP(char *, realpath, Realpath, (const char *path, char *out), (path, out), nullptr)
TAVO_WRAP(int, mkdir, Mkdir, (const char *path, mode_t mode), (path, mode), -1)
TAVO_WRAP(int, access, Access, (const char *path, int mode), (path, mode), -1)
TAVO_WRAP(int, fstat, Fstat, (int fd, struct stat *st), (fd, st), -1)
extern "C" ssize_t __real_write(int fd, const void *p, size_t n);
extern "C" ssize_t __wrap_write(int fd, const void *p, size_t n) {
    if (ShouldFail(Call::Write)) {
        return -1;
    }
    // The fake comes after the failure check, so calls it handles are counted and an armed failure
    // wins over it.
    if (tavo::test::g_fakeWrite != nullptr) {
        return tavo::test::g_fakeWrite(fd, p, n);
    }
    return __real_write(fd, p, n);
}
// Lets a fake pass data on without coming back through the wrapper, which would call the fake
// again and count the write twice.
ssize_t tavo::test::RealWrite(int fd, const void *data, size_t len) {
    return __real_write(fd, data, len);
}
extern "C" ssize_t __real_read(int fd, void *p, size_t n);
extern "C" ssize_t __wrap_read(int fd, void *p, size_t n) {
    if (ShouldFail(Call::Read)) {
        return -1;
    }
    if (tavo::test::g_fakeRead != nullptr) {
        return tavo::test::g_fakeRead(fd, p, n);
    }
    return __real_read(fd, p, n);
}
// The fortified read checks the buffer's size, then reads as read does.
extern "C" ssize_t __wrap___read_chk(int fd, void *p, size_t n, size_t size) {
    if (n > size) {
        abort();
    }
    // Goes through the wrapper and not the real function, so a fortified read uses the same slot
    // and the same fake as a plain one.
    return __wrap_read(fd, p, n);
}
ssize_t tavo::test::RealRead(int fd, void *data, size_t len) {
    return __real_read(fd, data, len);
}
extern "C" ssize_t __real_send(int fd, const void *p, size_t n, int flags);
extern "C" ssize_t __wrap_send(int fd, const void *p, size_t n, int flags) {
    if (ShouldFail(Call::Send)) {
        return -1;
    }
    if (tavo::test::g_fakeSend != nullptr) {
        return tavo::test::g_fakeSend(fd, p, n, flags);
    }
    return __real_send(fd, p, n, flags);
}
// For use inside g_fakeSend, where calling send itself would recurse.
ssize_t tavo::test::RealSend(int fd, const void *data, size_t len, int flags) {
    return __real_send(fd, data, len, flags);
}
extern "C" ssize_t __real_writev(int fd, const struct iovec *lines, int count);
extern "C" ssize_t __wrap_writev(int fd, const struct iovec *lines, int count) {
    if (ShouldFail(Call::Writev)) {
        return -1;
    }
    if (tavo::test::g_fakeWritev != nullptr) {
        return tavo::test::g_fakeWritev(fd, lines, count);
    }
    return __real_writev(fd, lines, count);
}
ssize_t tavo::test::RealWritev(int fd, const struct iovec *lines, int count) {
    return __real_writev(fd, lines, count);
}
TAVO_WRAP(int, ftruncate, Ftruncate, (int fd, off_t len), (fd, len), -1)
TAVO_WRAP(FILE *, fopencookie, Fopencookie, (void *c, const char *mode, cookie_io_functions_t io),
          (c, mode, io), nullptr)
TAVO_WRAP(int, renameat2, Renameat2,
          (int fromDir, const char *from, int toDir, const char *to, unsigned flags),
          (fromDir, from, toDir, to, flags), -1)
TAVO_WRAP(int, unlinkat, Unlinkat, (int dir, const char *path, int flags), (dir, path, flags), -1)
TAVO_WRAP(int, linkat, Linkat,
          (int fromDir, const char *from, int toDir, const char *to, int flags),
          (fromDir, from, toDir, to, flags), -1)
TAVO_WRAP(int, stat, Stat, (const char *path, struct stat *st), (path, st), -1)
// A failed lock reports its error as the result, as pthread calls do.
extern "C" int __real_pthread_mutex_lock(pthread_mutex_t *m);
extern "C" int __wrap_pthread_mutex_lock(pthread_mutex_t *m) {
    if (ShouldFail(Call::MutexLock)) {
        // ShouldFail has just stored the armed error in errno. It must be armed non-zero, as 0
        // would tell the caller that it holds a mutex nobody locked.
        return errno;
    }
    return __real_pthread_mutex_lock(m);
}
// A null result is also how getutent reports the end of the entries; errno is what marks this one
// as a failure.
TAVO_WRAP(struct utmp *, getutent, Getutent, (void), (), nullptr)

// Counts real releases only, so a case can balance them against successful
// allocations; a release never fails.
extern "C" void __real_free(void *p);
extern "C" void __wrap_free(void *p) {
    // Freeing null releases nothing and would upset the balance. The verdict is dropped, so the
    // memory is released even if a failure was armed for Free.
    if (p != nullptr) {
        (void)ShouldFail(Call::Free);
    }
    __real_free(p);
}

extern "C" time_t __real_time(time_t *out);
// A failed call leaves *out untouched; a faked time is stored there as well as returned, as time
// does.
extern "C" time_t __wrap_time(time_t *out) {
    if (ShouldFail(Call::Time)) {
        return static_cast<time_t>(-1);
    }
    if (tavo::test::g_fakeNow != 0) {
        if (out != nullptr) {
            *out = tavo::test::g_fakeNow;
        }
        return tavo::test::g_fakeNow;
    }
    return __real_time(out);
}

extern "C" struct passwd *__real_getpwuid(uid_t uid);
extern "C" struct passwd *__wrap_getpwuid(uid_t uid) {
    if (ShouldFail(Call::Getpwuid)) {
        return nullptr;
    }
    if (tavo::test::g_fakeGetpwuid != nullptr) {
        return tavo::test::g_fakeGetpwuid(uid);
    }
    return __real_getpwuid(uid);
}

extern "C" int __real_ttyname_r(int fd, char *buf, size_t len);
extern "C" int __wrap_ttyname_r(int fd, char *buf, size_t len) {
    if (ShouldFail(Call::Ttyname)) {
        // ttyname_r returns the error number itself, not -1, so the armed errno is handed back as
        // the result.
        return errno;
    }
    if (tavo::test::g_fakeTtynameR != nullptr) {
        return tavo::test::g_fakeTtynameR(fd, buf, len);
    }
    return __real_ttyname_r(fd, buf, len);
}

// Listing through this keeps the budget check out of the Opendir slot, so it cannot use up a
// failure or a count meant for the library.
extern "C" DIR *__real_opendir(const char *path);

namespace tavo::test {

// Whether a file created at path (relative to dirFd) would find no inode.
// Nothing here allocates: the directory is listed by the real opendir.
static bool OutOfInodes(int dirFd, const char *path, int flags) {
    // An existing file needs no inode.
    struct stat st;
    // The cheap tests come first, so no file is looked up unless a budget is set and the open may
    // create. Links are not followed: a dangling link counts as existing.
    if (g_inodeBudget <= 0 || (flags & O_CREAT) == 0 ||
        fstatat(dirFd, path, &st, AT_SYMLINK_NOFOLLOW) == 0) {
        return false;
    }
    // The directory part, taken from the descriptor when path is relative
    // to one.
    char dir[PATH_MAX + 32];
    const char *slash = strrchr(path, '/');
    // The length keeps the slash, so "/f" gives "/" and not an empty name: "/a/f" gives "/a/", and
    // a bare "f" gives ".".
    const int dirLen = slash != nullptr ? static_cast<int>(slash - path) + 1 : 1;
    const char *dirPart = slash != nullptr ? path : ".";
    // With dirFd 5, "sub/f" becomes "/proc/self/fd/5/sub/". An absolute path ignores dirFd, as
    // openat does.
    int n = dirFd == AT_FDCWD || path[0] == '/'
                ? snprintf(dir, sizeof dir, "%.*s", dirLen, dirPart)
                : snprintf(dir, sizeof dir, "/proc/self/fd/%d/%.*s", dirFd, dirLen, dirPart);
    // A truncated name could list some other directory, so the budget is not applied then.
    if (n <= 0 || static_cast<size_t>(n) >= sizeof dir) {
        return false;
    }
    DIR *d = __real_opendir(dir);
    // If the directory cannot be listed, the real open goes ahead and reports its own error.
    if (d == nullptr) {
        return false;
    }
    int entries = 0;
    while (const struct dirent *e = readdir(d)) {
        // Every directory lists these two, so counting them would use up two places of the budget.
        if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) {
            ++entries;
        }
    }
    closedir(d);
    // With a budget of 3, a directory holding two entries accepts a third and refuses a fourth.
    // Subdirectories count like files.
    return entries >= g_inodeBudget;
}

}  // namespace tavo::test

// open and openat are variadic; the mode is there only when a file may be
// created.
static mode_t CreationMode(int flags, va_list ap) {
    return (flags & (O_CREAT | O_TMPFILE)) != 0 ? static_cast<mode_t>(va_arg(ap, int)) : 0;
}

// A directory opened to be listed stands where opendir(3) stood, whichever
// call opens it; a step of a walk (O_PATH) is an open like any other.
static Call OpenCall(Call call, int flags) {
    // For example, openat with O_RDONLY | O_DIRECTORY is charged to Opendir, while adding O_PATH
    // leaves it on Openat. A test must arm the slot this returns, not the one named after the
    // function.
    return (flags & O_DIRECTORY) != 0 && (flags & O_PATH) == 0 ? Call::Opendir : call;
}

// An armed failure, then the inode budget, then the real call.
template <typename Open>
static int OpenUnlessRefused(Call call, int dirFd, const char *path, int flags, Open open) {
    if (ShouldFail(call)) {
        return -1;
    }
    if (tavo::test::OutOfInodes(dirFd, path, flags)) {
        // Set only now, because the lookups in OutOfInodes may have changed errno.
        errno = ENOSPC;
        return -1;
    }
    return open();
}

extern "C" int __real_open(const char *path, int flags, ...);
extern "C" int __wrap_open(const char *path, int flags, ...) {
    va_list ap;
    va_start(ap, flags);
    mode_t mode = CreationMode(flags, ap);
    va_end(ap);
    // AT_FDCWD makes the budget check resolve a relative path from the working directory, as open
    // does.
    return OpenUnlessRefused(OpenCall(Call::Open, flags), AT_FDCWD, path, flags,
                             [&] { return __real_open(path, flags, mode); });
}

extern "C" int __real_openat(int dirFd, const char *path, int flags, ...);
extern "C" int __wrap_openat(int dirFd, const char *path, int flags, ...) {
    va_list ap;
    va_start(ap, flags);
    mode_t mode = CreationMode(flags, ap);
    va_end(ap);
    return OpenUnlessRefused(OpenCall(Call::Openat, flags), dirFd, path, flags,
                             [&] { return __real_openat(dirFd, path, flags, mode); });
}

extern "C" long __real_syscall(long number, ...);

// syscall is variadic; the library makes it for openat2 alone, which glibc
// offers no function for, and anything else passes through with the six
// arguments the call can take.
extern "C" long __wrap_syscall(long number, ...) {
    va_list ap;
    va_start(ap, number);
    if (number == SYS_openat2) {
        const int dirFd = va_arg(ap, int);
        const char *path = va_arg(ap, const char *);
        struct open_how *how = va_arg(ap, struct open_how *);
        const size_t size = va_arg(ap, size_t);
        va_end(ap);
        // An openat2 that gets past this point is counted a second time below, under Open or
        // Opendir. One that fails here or finds no kernel support touches the Openat2 slot alone.
        if (ShouldFail(Call::Openat2)) {
            return -1;
        }
        // Where the kernel (or an emulator) lacks it, the library's open
        // that follows is the one that counts.
        if (!tavo::test::KernelOffersOpenat2()) {
            errno = ENOSYS;
            return -1;
        }
        const int flags = static_cast<int>(how->flags);
        return OpenUnlessRefused(
            (flags & O_DIRECTORY) != 0 ? Call::Opendir : Call::Open, dirFd, path, flags,
            [&] { return static_cast<int>(__real_syscall(number, dirFd, path, how, size)); });
    }
    long args[6];
    for (long &arg : args) {
        arg = va_arg(ap, long);
    }
    va_end(ap);
    return __real_syscall(number, args[0], args[1], args[2], args[3], args[4], args[5]);
}

// fcntl is variadic; every command the library uses takes one pointer or int
// argument, which travels in the same register either way.
extern "C" int __real_fcntl(int fd, int cmd, ...);
// One slot serves all commands, so reading flags and then setting them counts as two calls.
extern "C" int __wrap_fcntl(int fd, int cmd, ...) {
    va_list ap;
    va_start(ap, cmd);
    void *arg = va_arg(ap, void *);
    va_end(ap);
    if (ShouldFail(Call::Fcntl)) {
        return -1;
    }
    return __real_fcntl(fd, cmd, arg);
}

namespace tavo::test {

namespace {

// A single set of state, so only one BeforeNthCall can be in effect at a time; a second would
// overwrite the first.
Call g_nthCall = Call::Count_;
int g_callsLeft = 0;
std::function<void()> g_nthAct;

void ActBeforeNthCall(Call call) {
    // With nth 2, the first matching call takes the count to 1 and the second to 0, which runs the
    // action before that call proceeds. The count then stays at 0, so the action runs once. The
    // call compared is the slot being charged, so a directory opened for listing arrives as
    // Opendir.
    if (call == g_nthCall && g_callsLeft > 0 && --g_callsLeft == 0) {
        g_nthAct();
    }
}

}  // namespace

BeforeNthCall::BeforeNthCall(Call call, int nth, std::function<void()> act) {
    // Zero means the action happens at once, before any call, and no hook is installed.
    if (nth == 0) {
        act();
        return;
    }
    g_nthCall = call;
    g_callsLeft = nth;
    g_nthAct = std::move(act);
    // Installed last, so the hook never sees half-set state and calls made while storing the
    // action are not counted.
    g_beforeCall = ActBeforeNthCall;
}

BeforeNthCall::~BeforeNthCall() {
    // Removed first, so memory released by dropping the action does not run the hook.
    g_beforeCall = nullptr;
    g_callsLeft = 0;
    g_nthAct = nullptr;
}

// Asks the kernel once and keeps the answer. The probe uses the real syscall, so it shows in no
// slot.
bool KernelOffersOpenat2() {
    static const bool offers = [] {
        struct open_how how = {};
        how.flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
        const long fd = __real_syscall(SYS_openat2, AT_FDCWD, "/", &how, sizeof how);
        if (fd >= 0) {
            (void)close(static_cast<int>(fd));
            return true;
        }
        // Any other error still proves that the call exists, so only ENOSYS counts as missing.
        return errno != ENOSYS;
    }();
    return offers;
}

}  // namespace tavo::test
