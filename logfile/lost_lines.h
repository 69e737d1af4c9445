// SPDX-License-Identifier: MIT
// How many lines the file writer of this process gave up on: a file that
// could not be opened or was refused, a write or rotation that failed, a
// clock that could not be read, a signal handler's line dropped. A caller
// that must know whether its own lines arrived (the tavo tool) compares the
// count before and after.
#pragma once

#include <stdint.h>

namespace tavo {

void CountLostLine() noexcept;
uint64_t LostLineCount() noexcept;

}  // namespace tavo
