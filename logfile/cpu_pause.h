// SPDX-License-Identifier: MIT
// The processor's hint for a thread that spins on a value another one is
// about to change.
#pragma once

namespace tavo {

inline void CpuPause() noexcept {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

}  // namespace tavo
