// SPDX-License-Identifier: MIT
#include "secure/printf_format.h"

#include <limits.h>
#include <stdint.h>
#include <string.h>

#include "secure/ascii.h"

namespace tavo {

namespace {

// A cursor over a NUL-terminated format that never steps past its NUL.
class FormatCursor {
  public:
    explicit FormatCursor(const char *text) noexcept : at_(text) {}

    char peek() const noexcept { return *at_; }
    bool done() const noexcept { return *at_ == '\0'; }
    void skip() noexcept {
        if (*at_ != '\0') {
            ++at_;
        }
    }
    bool take(char c) noexcept {
        if (c == '\0' || *at_ != c) {
            return false;
        }
        ++at_;
        return true;
    }
    void skipTo(char c) noexcept { at_ = strchrnul(at_, c); }
    const char *mark() const noexcept { return at_; }
    void rewind(const char *mark) noexcept { at_ = mark; }

    // A run of decimal digits, read whole as the C library does: -1 once its
    // value passes INT_MAX.
    int number() noexcept {
        int value = 0;
        for (; IsDigit(*at_); ++at_) {
            int digit = *at_ - '0';
            if (value >= 0) {
                value = value > (INT_MAX - digit) / 10 ? -1 : value * 10 + digit;
            }
        }
        return value;
    }

  private:
    const char *at_;
};

// Arguments as the conversions name them: by position or in order, never
// both, since the C library then gives two conversions one argument.
class ArgumentList {
  public:
    // position 0 is the next argument in order. The argument's index, or
    // kRefused.
    static constexpr size_t kRefused = SIZE_MAX;
    size_t add(int position, FormatArg type) noexcept {
        if (position == 0) {
            if (positional_) {
                return kRefused;
            }
            ordered_ = true;
            if (args_.count < kMaxFormatArgs) {
                args_.type[args_.count] = type;
            }
            return args_.count++;
        }
        if (ordered_ || static_cast<size_t>(position) > kMaxFormatArgs) {
            return kRefused;
        }
        positional_ = true;
        FormatArg &slot = args_.type[position - 1];
        if (slot != FormatArg::kNone && slot != type) {
            return kRefused;
        }
        slot = type;
        if (static_cast<size_t>(position) > args_.count) {
            args_.count = static_cast<size_t>(position);
        }
        return static_cast<size_t>(position - 1);
    }

    // The argument at index sizes the output as measure says.
    void measure(size_t index, FormatMeasure measure) noexcept {
        if (index >= kMaxFormatArgs) {
            args_.measuredBeyond = true;
            return;
        }
        FormatMeasure &slot = args_.measure[index];
        if (slot != FormatMeasure::kWidth) {
            slot = measure;
        }
    }
    void measure(int digits) noexcept {
        if (digits > args_.longestMeasure) {
            args_.longestMeasure = digits;
        }
    }

    // A position that no conversion names has no type to read it by; a
    // fortified C library aborts the process on one.
    bool finish(FormatArgs *out) const noexcept {
        if (positional_) {
            for (size_t i = 0; i < args_.count; ++i) {
                if (args_.type[i] == FormatArg::kNone) {
                    return false;
                }
            }
        }
        if (out != nullptr) {
            *out = args_;
        }
        return true;
    }

  private:
    FormatArgs args_ = {};
    bool positional_ = false;
    bool ordered_ = false;
};

// "n$" where the C library looks for one: its number, 0 when none stands
// there (the cursor is left where it was), -1 when the number overflows.
int ReadPosition(FormatCursor &in) noexcept {
    if (!IsDigit(in.peek())) {
        return 0;
    }
    const char *start = in.mark();
    int n = in.number();
    if (n != 0 && in.take('$')) {
        return n;
    }
    in.rewind(start);
    return 0;
}

// A width or a precision as it was written.
struct Measure {
    size_t arg = SIZE_MAX;  // the index a '*' takes its int from
    int digits = 0;         // written as digits
};

// A width or a precision: '*' with or without a position, which takes an
// int argument, or digits.
bool ReadMeasure(FormatCursor &in, ArgumentList &list, Measure *measure) noexcept {
    if (in.take('*')) {
        int position = ReadPosition(in);
        if (position < 0) {
            return false;
        }
        measure->arg = list.add(position, FormatArg::kInt);
        return measure->arg != ArgumentList::kRefused;
    }
    if (!IsDigit(in.peek())) {
        return true;
    }
    measure->digits = in.number();
    return measure->digits >= 0;
}

void Record(ArgumentList &list, const Measure &measure, FormatMeasure kind) noexcept {
    if (measure.arg != SIZE_MAX) {
        list.measure(measure.arg, kind);
    }
    list.measure(measure.digits);
}

bool IsNumeric(char conversion) noexcept {
    return conversion != '\0' && strchr("diouxXeEfFgGaA", conversion) != nullptr;
}

enum class Length { kNone, kChar, kShort, kLong, kLongLong, kIntmax, kSize, kPtrdiff, kLongDouble };

// The length modifier; false for one the C library reads but C has not (q,
// Z), which its two parsers disagree on or which C has under other names.
bool ReadLength(FormatCursor &in, Length *length) noexcept {
    *length = Length::kNone;
    switch (in.peek()) {
        case 'h':
            in.skip();
            *length = in.take('h') ? Length::kChar : Length::kShort;
            return true;
        case 'l':
            in.skip();
            *length = in.take('l') ? Length::kLongLong : Length::kLong;
            return true;
        case 'L':
            *length = Length::kLongDouble;
            break;
        case 'j':
            *length = Length::kIntmax;
            break;
        case 'z':
            *length = Length::kSize;
            break;
        case 't':
            *length = Length::kPtrdiff;
            break;
        case 'q':
        case 'Z':
            return false;
        default:
            return true;
    }
    in.skip();
    return true;
}

constexpr FormatArg kNoArgument = FormatArg::kNone;

// What a conversion with its length modifier reads; false for a pair that
// is not C's (a modifier that does not apply, an unknown conversion
// character, the end of the format) and for %n, which stores.
bool ReadConversion(char conversion, Length length, FormatArg *type) noexcept {
    *type = kNoArgument;
    switch (conversion) {
        case 'd':
        case 'i':
        case 'o':
        case 'u':
        case 'x':
        case 'X':
            switch (length) {
                case Length::kNone:
                    *type = FormatArg::kInt;
                    return true;
                case Length::kChar:
                    *type = FormatArg::kSignedChar;
                    return true;
                case Length::kShort:
                    *type = FormatArg::kShort;
                    return true;
                case Length::kLong:
                    *type = FormatArg::kLong;
                    return true;
                case Length::kLongLong:
                    *type = FormatArg::kLongLong;
                    return true;
                case Length::kIntmax:
                    *type = FormatArg::kIntmax;
                    return true;
                case Length::kSize:
                    *type = FormatArg::kSize;
                    return true;
                case Length::kPtrdiff:
                    *type = FormatArg::kPtrdiff;
                    return true;
                case Length::kLongDouble:
                    return false;
            }
            return false;
        case 'e':
        case 'E':
        case 'f':
        case 'F':
        case 'g':
        case 'G':
        case 'a':
        case 'A':
            if (length == Length::kNone || length == Length::kLong) {
                *type = FormatArg::kDouble;
                return true;
            }
            *type = FormatArg::kLongDouble;
            return length == Length::kLongDouble;
        case 'c':
            *type = length == Length::kLong ? FormatArg::kWideChar : FormatArg::kChar;
            return length == Length::kNone || length == Length::kLong;
        case 's':
            *type = length == Length::kLong ? FormatArg::kWideText : FormatArg::kText;
            return length == Length::kNone || length == Length::kLong;
        case 'C':
            *type = FormatArg::kWideChar;
            return length == Length::kNone;
        case 'S':
            *type = FormatArg::kWideText;
            return length == Length::kNone;
        case 'p':
            *type = FormatArg::kPointer;
            return length == Length::kNone;
        case 'm':  // the text of errno
            return length == Length::kNone;
        default:
            return false;
    }
}

// One conversion, the cursor behind its '%', in the order the C library
// reads its parts: position, flags, width, precision, length, conversion.
bool ReadOne(FormatCursor &in, ArgumentList &list) noexcept {
    int position = ReadPosition(in);
    if (position < 0) {
        return false;
    }
    while (!in.done() && strchr(" +-#0'I", in.peek()) != nullptr) {
        in.skip();
    }
    Measure width;
    if (!ReadMeasure(in, list, &width)) {
        return false;
    }
    Measure precision;
    if (in.take('.') && !ReadMeasure(in, list, &precision)) {
        return false;
    }
    Length length;
    if (!ReadLength(in, &length)) {
        return false;
    }
    char conversion = in.peek();
    in.skip();
    FormatArg type;
    if (!ReadConversion(conversion, length, &type)) {
        return false;
    }
    Record(list, width, FormatMeasure::kWidth);
    if (IsNumeric(conversion)) {
        Record(list, precision, FormatMeasure::kPrecision);
    }
    if (type == kNoArgument) {
        // A position on a conversion that reads nothing still counts as
        // an argument for the C library.
        return position == 0;
    }
    return list.add(position, type) != ArgumentList::kRefused;
}

}  // namespace

bool ReadPrintfFormat(const char *format, FormatArgs *args) noexcept {
    if (format == nullptr) {
        return false;
    }
    ArgumentList list;
    FormatCursor in(format);
    for (in.skipTo('%'); in.take('%'); in.skipTo('%')) {
        // "%%" alone is the literal percent sign: with anything between the
        // two, the C library may still read an argument (for a '*').
        if (!in.take('%') && !ReadOne(in, list)) {
            return false;
        }
    }
    return list.finish(args);
}

}  // namespace tavo
