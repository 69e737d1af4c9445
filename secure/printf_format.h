// SPDX-License-Identifier: MIT
// A printf format read the way the C library's printf reads it, so that the
// bounded formatters hand it only formats it reads exactly as this does.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace tavo {

// What one argument of a format is read as.
enum class FormatArg : uint8_t {
    kNone,  // a position below the highest that no conversion names
    kInt,   // also what a '*' width or precision takes
    kShort,
    kSignedChar,
    kLong,
    kLongLong,
    kIntmax,
    kSize,
    kPtrdiff,
    kChar,
    kWideChar,
    kDouble,
    kLongDouble,
    kText,
    kWideText,
    kPointer,
};

// Positional formats may name arguments up to this number. A format without
// positions has its arguments recorded this far and counted in full.
inline constexpr size_t kMaxFormatArgs = 128;

// How a '*' argument sizes its conversion's output.
enum class FormatMeasure : uint8_t {
    kNone,
    kWidth,      // pads to its magnitude (a negative one left-justifies)
    kPrecision,  // of a numeric conversion: at least that many digits when not negative
};

struct FormatArgs {
    FormatArg type[kMaxFormatArgs];
    size_t count;
    // What '*' arguments measure; a width wins over a precision that one
    // argument is also taken for.
    FormatMeasure measure[kMaxFormatArgs];
    // A '*' takes an argument past those recorded above.
    bool measuredBeyond;
    // The largest width, or precision of a numeric conversion, written in
    // digits. A string's precision only bounds what is read, so it is no
    // measure of the output.
    int longestMeasure;
};

// True when every conversion of format is well formed in the C library's
// grammar and in C's, none stores through its argument (%n), and its
// arguments are either all positional (each of 1 to the highest named, each
// with one type) or all in order. A conversion that is not well formed ends
// somewhere else for the C library than for a reader that skips what it does
// not know, so whatever follows it, a %n included, is read differently;
// such a format is refused whole. Refused as well, though the C library
// takes them: forms its own parsers disagree on or that older releases do
// not know (q, Z, L on integers, b and B, wN), and "%" conversions with
// anything between the two percent signs. When args is given it receives
// the arguments the format reads, in order of position, and the measures
// its widths and numeric precisions give the output.
bool ReadPrintfFormat(const char *format, FormatArgs *args = nullptr) noexcept;

}  // namespace tavo
