// SPDX-License-Identifier: MIT
#include "support/syscall_filter.h"

#include <errno.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <stddef.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

namespace tavo::test {

namespace {

#if defined(__x86_64__)
constexpr uint32_t kArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr uint32_t kArch = AUDIT_ARCH_AARCH64;
#else
constexpr uint32_t kArch = 0;
#endif

sock_filter Statement(uint16_t code, uint32_t k) {
    return sock_filter{code, 0, 0, k};
}
sock_filter Jump(uint16_t code, uint32_t k, uint8_t ifTrue, uint8_t ifFalse) {
    return sock_filter{code, ifTrue, ifFalse, k};
}

// The low half of a 64-bit argument, on a little-endian machine.
constexpr uint32_t ArgumentLow(unsigned index) {
    return static_cast<uint32_t>(offsetof(seccomp_data, args) + 8 * index);
}

}  // namespace

bool InstallSyscallFilter(std::initializer_list<FilteredCall> calls) {
    if (kArch == 0) {
        return false;
    }
    std::vector<sock_filter> code;
    // A call of another architecture's numbering passes untouched.
    code.push_back(Statement(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)));
    code.push_back(Jump(BPF_JMP | BPF_JEQ | BPF_K, kArch, 1, 0));
    code.push_back(Statement(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    // Each call is a block of its own that reloads the number, so every jump
    // stays inside its block.
    for (const FilteredCall &call : calls) {
        const uint32_t answer = SECCOMP_RET_ERRNO | (static_cast<uint32_t>(call.err) & 0xffff);
        code.push_back(Statement(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)));
        code.push_back(Jump(BPF_JMP | BPF_JEQ | BPF_K, static_cast<uint32_t>(call.number), 0,
                            call.mask != 0 ? 3 : 1));
        if (call.mask != 0) {
            code.push_back(Statement(BPF_LD | BPF_W | BPF_ABS, ArgumentLow(call.argIndex)));
            code.push_back(Jump(BPF_JMP | BPF_JSET | BPF_K, call.mask, 0, 1));
        }
        code.push_back(Statement(BPF_RET | BPF_K, answer));
    }
    code.push_back(Statement(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    sock_fprog program = {static_cast<unsigned short>(code.size()), code.data()};
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

bool SyscallFiltersWork() {
    static const bool works = [] {
        pid_t pid = fork();
        if (pid == 0) {
            // getppid answered with an error proves the filter is in force.
            const bool installed = InstallSyscallFilter({{SYS_getppid, EPERM}});
            _exit(installed && syscall(SYS_getppid) == -1 ? 0 : 1);
        }
        int status = 0;
        return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
               WEXITSTATUS(status) == 0;
    }();
    return works;
}

}  // namespace tavo::test
