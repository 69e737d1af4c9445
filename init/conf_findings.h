// SPDX-License-Identifier: MIT
// What looks like an operator's mistake in an agent's configuration, which
// InitLog passes over and its plan reports: a value with what looks like a
// comment behind it, and keys of the section that InitLog does not read.
#pragma once

#include <stdio.h>

#include "init/plan.h"

namespace tavo {

// A '#' or ';' at the start of the value or behind a blank, which only reads
// as a comment at the start of a line.
bool LooksLikeComment(const char *value) noexcept;

// Notes in plan every key of [TESSAR_LOG] in conf that is none of the five,
// with the known key nearest to it.
void NoteUnknownKeys(FILE *conf, InitLogPlan &plan) noexcept;

}  // namespace tavo
