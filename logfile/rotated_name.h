// SPDX-License-Identifier: MIT
// The names rotation gives a log's full files, "<stem>.<stamp>.log" and
// "<stem>.<stamp>_NNNNNN.log": their grammar, their order and the name that
// comes next. No I/O.
#pragma once

#include <stddef.h>

namespace tavo {

inline constexpr size_t kExtensionLength = 4;  // ".log"
// "YYYY-MM-DD-hh-mm-ss" behind the stem and its '.'.
inline constexpr size_t kStampLength = 19;
// Rotations after the newest rotated name of the same stamp get "_000001"
// and up behind the timestamp.
inline constexpr unsigned kMaxSequence = 999999;

// Where a rotated name stands in its log's time order. Byte order of the
// names is the same order: fixed-width fields, and '.' sorts before '_'.
struct RotatedTail {
    char stamp[kStampLength + 1];
    unsigned sequence;  // 0 for "<stem>.<stamp>.log"
};

int CompareTails(const RotatedTail &a, const RotatedTail &b) noexcept;

// Copies the "YYYY-MM-DD-hh-mm-ss" at text into stamp; false when text does
// not have that shape.
bool ParseStamp(const char *text, char (&stamp)[kStampLength + 1]) noexcept;

// Whether name is "<stem>.<stamp>.log" or "<stem>.<stamp>_NNNNNN.log", the
// only names rotation gives; *tail receives where it stands. Every byte is
// looked at before the next, so nothing is read past a short name.
bool ParseRotatedName(const char *name, const char *stem, size_t stemLen,
                      RotatedTail *tail) noexcept;

// The stamp one second after stamp, on the calendar the stamp was written
// in: the name for a rotation when every sequence number of the newest
// stamp is used. False past the year 9999, whose names would not sort.
bool NextStamp(const char *stamp, char (&next)[kStampLength + 1]) noexcept;

// The newest of the log's own rotated files that a listing holds.
struct NameScan {
    bool found = false;
    RotatedTail newest = {};
};

// The place of the next rotated file: now's stamp when it sorts after every
// rotated file of the log, otherwise right after the newest one, as a second
// rotation within one second is. A clock stepped back thus never makes the
// new file sort (and be deleted) before older ones; its name then carries
// the newest stamp rather than the time of rotation. False only past 9999.
bool NextTail(const RotatedTail &now, const NameScan &scan, RotatedTail *next) noexcept;

// Writes "<stamp>.log" or "<stamp>_NNNNNN.log" behind the '.' that ends
// stem in name.
bool FormatTail(char *tail, size_t room, const RotatedTail &t) noexcept;

}  // namespace tavo
