// SPDX-License-Identifier: MIT
// The end of a line that a writer did not live to finish. A write that a
// fatal signal (SIGKILL, the OOM killer, another thread's exit) cuts short
// stops where the kernel checks for that signal: between the pages of the
// file it copies into. So a file that such a death left ending inside a line
// has a length that is a multiple of the page size, and only such a file
// needs its last byte looked at.
#pragma once

#include <stdint.h>

namespace tavo {

// With the record lock held on fd, whose length is size: when the file ends
// inside a line, that partial line is cut off (or, where no line end is
// near, ended), so that the next line starts on a line of its own. Returns
// the file's length afterwards; size itself when nothing was changed or the
// file could not be read.
int64_t EndPartialTail(int fd, int64_t size) noexcept;

}  // namespace tavo
