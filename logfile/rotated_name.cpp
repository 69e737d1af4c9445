// SPDX-License-Identifier: MIT
#include "logfile/rotated_name.h"

#include <string.h>
#include <time.h>

#include "logfile/timestamp.h"
#include "secure/ascii.h"
#include "secure/securec.h"

namespace tavo {

namespace {

// Parses, orders and builds the tail that follows a log's stem: a timestamp and an optional
// sequence number. Parsed tails are compared to choose the next one, which is the current time if
// it sorts last, otherwise the newest sequence plus one, or the following second once the
// sequences run out. Parsing and formatting must keep the same fixed widths, because string order
// stands in for time order.
constexpr size_t kSequenceDigits = 6;

// The value of count digits at text, which the caller has seen are digits.
unsigned DigitsValue(const char *text, size_t count) {
    unsigned v = 0;
    for (size_t i = 0; i < count; ++i) {
        v = v * 10 + static_cast<unsigned>(text[i] - '0');
    }
    return v;
}

}  // namespace

int CompareTails(const RotatedTail &a, const RotatedTail &b) noexcept {
    int c = strcmp(a.stamp, b.stamp);
    if (c != 0) {
        return c;
    }
    // Compared rather than subtracted, since an unsigned difference wraps when a is the smaller.
    return a.sequence < b.sequence ? -1 : (a.sequence > b.sequence ? 1 : 0);
}

bool ParseStamp(const char *text, char (&stamp)[kStampLength + 1]) noexcept {
    constexpr char shape[] = "dddd-dd-dd-dd-dd-dd";
    for (size_t i = 0; i < kStampLength; ++i) {
        // Checks shape only, so month 13 passes. After a mismatch stamp is partly overwritten and
        // may lack its NUL.
        if (shape[i] == 'd' ? !IsDigit(text[i]) : text[i] != shape[i]) {
            return false;
        }
        stamp[i] = text[i];
    }
    stamp[kStampLength] = '\0';
    return true;
}

bool ParseRotatedName(const char *name, const char *stem, size_t stemLen,
                      RotatedTail *tail) noexcept {
    // A match over stemLen characters shows that name reaches name[stemLen]. stem may run on, as
    // "app.log" with stemLen 3 does.
    if (strncmp(name, stem, stemLen) != 0 || name[stemLen] != '.') {
        return false;
    }
    const char *rest = name + stemLen + 1;
    if (strnlen(rest, kStampLength) != kStampLength || !ParseStamp(rest, tail->stamp)) {
        return false;
    }
    rest += kStampLength;
    tail->sequence = 0;
    if (rest[0] == '_') {
        for (size_t i = 1; i <= kSequenceDigits; ++i) {
            if (!IsDigit(rest[i])) {
                return false;
            }
        }
        tail->sequence = DigitsValue(rest + 1, kSequenceDigits);
        rest += 1 + kSequenceDigits;
    }
    // An exact end rejects "app.<stamp>.log.gz" and a seventh sequence digit.
    return strcmp(rest, ".log") == 0;
}

bool NextStamp(const char *stamp, char (&next)[kStampLength + 1]) noexcept {
    auto field = [stamp](size_t at, size_t digits) {
        return static_cast<int>(DigitsValue(stamp + at, digits));
    };
    struct tm t = {};
    t.tm_year = field(0, 4) - 1900;
    t.tm_mon = field(5, 2) - 1;
    t.tm_mday = field(8, 2);
    t.tm_hour = field(11, 2);
    t.tm_min = field(14, 2);
    // May reach 60, which timegm carries: 2026-12-31-23-59-59 becomes 2027-01-01-00-00-00.
    t.tm_sec = field(17, 2) + 1;
    // UTC arithmetic: only the fields matter, and no zone can skip or
    // repeat the second.
    time_t later = timegm(&t);
    struct tm out;
    if (later == static_cast<time_t>(-1) || gmtime_r(&later, &out) == nullptr ||
        out.tm_year + 1900 > 9999) {
        return false;
    }
    return FormatTimestamp(next, sizeof next, out, '-') > 0;
}

bool NextTail(const RotatedTail &now, const NameScan &scan, RotatedTail *next) noexcept {
    // An equal tail is already taken, so it falls through to the next sequence.
    if (!scan.found || CompareTails(now, scan.newest) > 0) {
        *next = now;
        return true;
    }
    *next = scan.newest;
    if (scan.newest.sequence < kMaxSequence) {
        ++next->sequence;
        return true;
    }
    next->sequence = 0;
    return NextStamp(scan.newest.stamp, next->stamp);
}

bool FormatTail(char *tail, size_t room, const RotatedTail &t) noexcept {
    if (t.sequence == 0) {
        return sprintf_s(tail, room, "%s.log", t.stamp) > 0;
    }
    // Sequence 42 gives "_000042", the six digits ParseRotatedName requires.
    return sprintf_s(tail, room, "%s_%06u.log", t.stamp, t.sequence) > 0;
}

}  // namespace tavo
