// SPDX-License-Identifier: MIT
// The rotated name a full file gets: built from its path and the clock,
// then the first one free in the log's directory that sorts after all of
// the log's rotated files, and the rename to it, which never replaces a
// file.
#pragma once

#include <dirent.h>
#include <stddef.h>

#include "logfile/handles.h"

namespace tavo {

// Fills name with path minus ".log" and now's ".<stamp>", the rotated
// name before its tail is chosen. TAVO_OK, or TAVO_ERR_STEP (clock),
// TAVO_ERR_STRCPY or TAVO_ERR_FORMAT after the message.
int StartRotatedName(const char *path, char (&name)[kPathBufferSize]) noexcept;

// How the full file reaches its rotated name: renamed away from where it is,
// or linked to it while it keeps the name it has.
enum class RotatedNameBy { kRename, kLink };

// Renames (or links) from, an entry of the log's directory dir, to the
// rotated name of the log that sorts after all of the log's rotated files,
// completing name (which holds the path minus ".log" and now's ".<stamp>")
// in place. A name that turns out taken, by anyone, is passed over for the
// next free one. TAVO_OK, TAVO_ERR_FORMAT, or TAVO_ERR_STEP with errno when
// the rename or link failed or no name is left.
int RenameToRotatedName(DIR *dir, const char *from, char *name, size_t nameSize,
                        RotatedNameBy by = RotatedNameBy::kRename) noexcept;

}  // namespace tavo
