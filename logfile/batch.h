// SPDX-License-Identifier: MIT
// Writes the lines of one batch into the held log file, each with the fate
// it would have written alone.
#pragma once

#include <stdint.h>

#include "log/messages.h"
#include "logfile/group_commit.h"
#include "logfile/held_file.h"

namespace tavo {

// Appends the lines of batch (linked through next, in queue order) to
// file, open and locked, in that order: the size is checked per line, so
// the file rotates at exactly the line where it would line by line and the
// batch goes on in the fresh file. Every line's
// messages go to held, in line order. A line lost to a failed rotation or
// write ends the batch; so does held running short of room. Returns the
// first line not reached, or null when all were: those go back to the
// queue and have their own try.
QueuedLine *WriteBatch(HeldFile &file, const char *path, QueuedLine *batch,
                       const HeldMessages &held) noexcept;

}  // namespace tavo
