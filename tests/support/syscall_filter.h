// SPDX-License-Identifier: MIT
// A seccomp filter of raw BPF, as a service manager's system call filter or
// a container runtime installs one: chosen system calls are answered with an
// error before the kernel sees them, for the process and every child it
// makes afterwards, for good. Only for a forked child.
#pragma once

#include <stdint.h>

#include <initializer_list>

namespace tavo::test {

struct FilteredCall {
    long number;  // SYS_...
    int err;      // the answer
    // With a mask, only calls whose argument argIndex has one of its bits
    // set (the flags of renameat2, say); the low 32 bits are looked at.
    uint32_t mask = 0;
    unsigned argIndex = 0;
};

// Installs the filter in the calling process. False when it cannot be had
// here (an emulator that does not pass seccomp on, a kernel without it).
bool InstallSyscallFilter(std::initializer_list<FilteredCall> calls);

// Whether InstallSyscallFilter works on this machine, asked once from a
// forked child.
bool SyscallFiltersWork();

}  // namespace tavo::test
