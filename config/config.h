// SPDX-License-Identifier: MIT
// The configuration reader, for the library's own callers: the exported
// ConfigGetString and ConfigGetInteger are thin edges over these.
#pragma once

#include <stdio.h>

#include <string_view>

namespace tavo {

// The value of key in the first [section] of stream, as ConfigGetString
// documents it.
int ConfigString(const char *section, const char *key, FILE *stream, char *buffer,
                 int size) noexcept;
// The value read as a number, as ConfigGetInteger documents it.
int ConfigInteger(const char *section, const char *key, FILE *stream, int *number) noexcept;

// Hands visit every key of the first [section] of stream, in file order, as
// a lookup reads it: its name, its value and its line number. TAVO_ERR_STEP
// at the end of the file, TAVO_ERR_CONF_SECTION_END or
// TAVO_ERR_CONF_NO_NEWLINE where a lookup would stop there, TAVO_ERR_INVALID
// for a null argument.
using KeyVisitor = void (*)(void *context, std::string_view name, std::string_view value,
                            unsigned line) noexcept;
int ConfigKeys(const char *section, FILE *stream, KeyVisitor visit, void *context) noexcept;

}  // namespace tavo
