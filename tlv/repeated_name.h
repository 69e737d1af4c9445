// SPDX-License-Identifier: MIT
// Whether a received list carries one name twice.
#pragma once

#include <stddef.h>

#include "tavo.h"

namespace tavo {

enum class RepeatCheck { kNone, kRepeated, kNoMemory };

// Looks at the count records behind head, comparing names over all their
// nameLen bytes. Takes time in proportion to the bytes of the names, whatever
// names a sender picks: the table is keyed with a secret of the process, so no
// buffer can be built that puts its names into one chain.
RepeatCheck FindRepeatedName(const TlvNode *head, size_t count) noexcept;

}  // namespace tavo
