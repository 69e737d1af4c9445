// SPDX-License-Identifier: MIT
// InitLog's steps over its plan (init/plan.h): each channel's path is
// worked out first, then applied, which may create the default directory
// and prints what InitLog always printed.
#pragma once

#include "init/plan.h"

namespace tavo {

struct LogChannelSpec {
    const char *name;      // "Run", "Security" or "Operation", for messages
    char *path;            // kChannelPathSize bytes
    const char *fileName;  // the log file's name for the log type
};

// Appends "/" and the file name behind the directory in path
// (kChannelPathSize bytes): TAVO_OK, TAVO_ERR_INVALID for a directory over
// kMaxLogDirLen, or TAVO_ERR_FORMAT when the name does not fit. Prints
// nothing.
int AppendLogFileName(char *path, const char *fileName) noexcept;

// Writes HOME/.tessar_log into channel.path and says in channel.dir what
// InitLog would make of it, without creating it or printing anything;
// createdBefore tells that an earlier channel creates it.
void PlanDefaultDir(ChannelPlan &channel, bool createdBefore) noexcept;
// An empty directory becomes the default one, then "/" and the file name
// are appended in place; the outcome is in channel.dir and buildCode.
void PlanChannelPath(ChannelPlan &channel, bool createdBefore) noexcept;
// Creates the default directory where the plan says InitLog does, and
// prints the messages of the path's building: channel.buildCode, or
// TAVO_ERR_HOME_DIR when the directory could not be created.
int ApplyChannelPath(const char *label, const ChannelPlan &channel) noexcept;

// For each channel in order, worked out and applied: stops at the first
// failing channel with TAVO_ERR_HOME_DIR, TAVO_ERR_INVALID or
// TAVO_ERR_FORMAT, having printed why.
int SetLogFilePaths(const char *label, LogChannelSpec (&channels)[kPlanChannelCount]) noexcept;

}  // namespace tavo
