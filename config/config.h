// SPDX-License-Identifier: MIT
// The configuration reader, for the library's own callers: the exported
// ConfigGetString and ConfigGetInteger are thin edges over these.
#pragma once

#include <stdio.h>

namespace tavo {

// The value of key in the first [section] of stream, as ConfigGetString
// documents it.
int ConfigString(const char *section, const char *key, FILE *stream, char *buffer,
                 int size) noexcept;
// The value read as a number, as ConfigGetInteger documents it.
int ConfigInteger(const char *section, const char *key, FILE *stream, int *number) noexcept;

}  // namespace tavo
