// SPDX-License-Identifier: MIT
// Builds a printf format from untrusted bytes and formats it through the
// bounds-checked functions and through vsnprintf with one fixed argument
// list. Every conversion the builder writes matches the type of the
// argument it consumes, so the reference call itself is always defined; a
// %n in any form is written only where a pointer to a canary stands. The
// bounded calls must then agree with vsnprintf byte for byte wherever the
// output fits, fail with an empty text wherever it does not, and refuse
// every format holding a %n, or a percent conversion with options, without
// storing anything, and every format with a width, or a precision of a
// numeric conversion, that the capacity cannot hold (the C library would
// spend seconds on one of INT_MAX, even where it prints little).
//
// Input: byte 0 picks the capacity, byte 1 the count of snprintf_s, the rest
// is the format: any byte but '%' is literal text, and '%' followed by a
// selector byte and up to four option bytes is a conversion.
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <tuple>

#include "secure/securec.h"

namespace {

void Check(bool ok) {
    if (!ok) {
        __builtin_trap();
    }
}

// The argument list, in order; the builder picks each conversion from the
// kind of the argument it is about to consume.
enum Kind { kInt, kChar, kDouble, kText, kLong, kPointer, kLongLong, kSize, kIntmax };
constexpr Kind kKinds[] = {kInt, kDouble, kText, kLong, kPointer, kLongLong, kSize, kIntmax, kChar,
                           kInt, kDouble, kText, kLong, kPointer, kLongLong, kSize, kIntmax, kChar};
constexpr size_t kArgCount = sizeof kKinds / sizeof *kKinds;

// The conversions that read each kind: one of the length modifiers, then one
// of the conversion characters.
struct Forms {
    const char *lengths[3];  // nullptr ends the list
    const char *conversions;
    bool precision;
};
constexpr Forms kForms[] = {
    {{"", "h", "hh"}, "diouxX", true},  // kInt
    {{""}, "c", false},                 // kChar
    {{"", "l"}, "fFeEgGaA", true},      // kDouble
    {{""}, "s", true},                  // kText
    {{"l"}, "diouxX", true},            // kLong
    {{""}, "p", false},                 // kPointer
    {{"ll"}, "diouxX", true},           // kLongLong
    {{"z"}, "diouxX", true},            // kSize
    {{"j"}, "diouxX", true},            // kIntmax
};

// Both pointer arguments point into it; no call may change it.
struct Canary {
    alignas(16) unsigned char bytes[32];
};
Canary g_canary;
constexpr unsigned char kCanaryByte = 0x5A;

// A long text, so that %s can overflow any capacity.
const std::string kLongText(600, 't');

class FormatBuilder {
  public:
    FormatBuilder(const uint8_t *data, size_t size) : data_(data), left_(size) {}

    // Returns false once the input is used up.
    bool Step() {
        if (left_ == 0) {
            return false;
        }
        char c = static_cast<char>(Take());
        if (c != '%') {
            format_ += c == '\0' ? ' ' : c;
            return true;
        }
        uint8_t selector = Take();
        if (selector == '%') {
            format_ += "%%";
        } else if (selector % 8 == 0) {
            // A percent conversion with options, "%-5%", is refused: only
            // "%%" is one.
            format_ += '%';
            const size_t bare = format_.size();
            Options(false);
            refused_ = refused_ || format_.size() != bare;
            format_ += '%';
        } else if (next_ >= kArgCount) {
            format_ += "%%";  // every argument is used up
        } else {
            Conversion(selector);
        }
        return true;
    }

    const std::string &format() const { return format_; }
    // The largest width, or precision of a numeric conversion.
    size_t longestMeasure() const { return longestMeasure_; }
    // Holds a %n or a conversion that the bounded calls refuse.
    bool refused() const { return refused_; }

  private:
    uint8_t Take() {
        if (left_ == 0) {
            return 0;
        }
        --left_;
        return *data_++;
    }

    // Flags, width and precision; the width and precision run past the
    // largest capacity so that overflow comes up. A precision measures the
    // output only where numeric: a string's bounds what is read.
    void Options(bool precision, bool numeric = false) {
        uint8_t flags = Take();
        for (int bit = 0; bit < 6; ++bit) {
            if (flags & (1u << bit)) {
                format_ += "-+ #0'"[bit];
            }
        }
        uint8_t width = Take();
        if ((width & 0x80) == 0) {
            format_ += std::to_string(width * 5);
            Measured(width * 5);
        }
        uint8_t digits = Take();
        if (precision && (digits & 0x80) == 0) {
            format_ += '.';
            format_ += std::to_string(digits * 5);
            if (numeric) {
                Measured(digits * 5);
            }
        }
    }

    void Conversion(uint8_t selector) {
        const Kind kind = kKinds[next_++];
        const uint8_t choice = static_cast<uint8_t>(selector >> 3);
        if (kind == kPointer && (selector & 4) != 0) {
            Store(choice);
            return;
        }
        const Forms &forms = kForms[kind];
        size_t lengths = 0;
        while (lengths < 3 && forms.lengths[lengths] != nullptr) {
            ++lengths;
        }
        format_ += '%';
        Options(forms.precision, kind != kText);
        format_ += forms.lengths[choice % lengths];
        format_ += forms.conversions[(choice / lengths) % strlen(forms.conversions)];
    }

    // A %n in one of its forms, standing where a pointer to the canary is.
    void Store(uint8_t choice) {
        static const char *kLengths[] = {"", "hh", "h", "l", "ll", "q", "L", "j", "z", "Z", "t"};
        refused_ = true;
        format_ += '%';
        if (choice & 1) {
            format_ += std::to_string(next_) + "$";
        }
        Options(true);
        format_ += kLengths[(choice >> 1) % (sizeof kLengths / sizeof *kLengths)];
        format_ += 'n';
    }

    void Measured(size_t measure) {
        if (measure > longestMeasure_) {
            longestMeasure_ = measure;
        }
    }

    const uint8_t *data_;
    size_t left_;
    size_t longestMeasure_ = 0;
    size_t next_ = 0;
    std::string format_;
    bool refused_ = false;
};

struct Outcome {
    int rc;
    std::string text;  // what dest holds after the call, up to its first NUL
};

// The bounded calls and the reference, each from its own copy of the list.
struct Results {
    Outcome vsprintf, sprintf, snprintf;
    int reference;
    std::string referenceText;
};

char g_dest[4][512];

// Calls one of vsnprintf and vsprintf_s on its own copy of the list.
int FromCopy(int (*formatter)(char *, size_t, const char *, va_list), char *dest, size_t capacity,
             const char *format, va_list args) {
    va_list copy;
    va_copy(copy, args);
    int rc = formatter(dest, capacity, format, copy);
    va_end(copy);
    return rc;
}

// vsprintf_s through the list; sprintf_s and snprintf_s are called with the
// same arguments by FormatAll.
Results FormatList(size_t capacity, bool reference, const char *format, ...) {
    Results r{};
    va_list args;
    va_start(args, format);
    r.vsprintf.rc = FromCopy(vsprintf_s, g_dest[0], capacity, format, args);
    r.vsprintf.text = g_dest[0];
    if (reference) {
        r.reference = FromCopy(vsnprintf, g_dest[3], capacity, format, args);
        r.referenceText = g_dest[3];
    }
    va_end(args);
    return r;
}

// In the order of kKinds.
#define TAVO_FUZZ_ARGS                                                                        \
    -7, 3.25, "n", -9000000000L, static_cast<void *>(&g_canary.bytes[0]), -1LL,               \
        static_cast<size_t>(1) << 40, static_cast<intmax_t>(INTMAX_MIN), 'A', 123456, -1e300, \
        kLongText.c_str(), 123456789L, static_cast<void *>(&g_canary.bytes[16]), 1LL << 62,   \
        static_cast<size_t>(0), static_cast<intmax_t>(42), '\0'
static_assert(std::tuple_size_v<decltype(std::make_tuple(TAVO_FUZZ_ARGS))> == kArgCount);

// The formats are built at run time and checked by hand against the
// argument kinds, which the compiler cannot see.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"
Results FormatAll(size_t capacity, size_t count, bool reference, const char *format) {
    Results r = FormatList(capacity, reference, format, TAVO_FUZZ_ARGS);
    r.sprintf.rc = sprintf_s(g_dest[1], capacity, format, TAVO_FUZZ_ARGS);
    r.sprintf.text = g_dest[1];
    r.snprintf.rc = snprintf_s(g_dest[2], capacity, count, format, TAVO_FUZZ_ARGS);
    r.snprintf.text = g_dest[2];
    return r;
}
#pragma GCC diagnostic pop

void CheckRefused(const Outcome &o) {
    Check(o.rc < 0 && o.text.empty());
}

// Output that fits with its NUL (and within limit) is the reference's, byte
// for byte; anything else is a failure with an empty text.
void CheckAgrees(const Outcome &o, const Results &r, size_t capacity, size_t limit) {
    const bool fits = r.reference >= 0 && static_cast<size_t>(r.reference) < capacity &&
                      static_cast<size_t>(r.reference) <= limit;
    if (fits) {
        Check(o.rc == r.reference && o.text == r.referenceText);
    } else {
        CheckRefused(o);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2) {
        return 0;
    }
    const size_t capacity = 1 + static_cast<size_t>(data[0]) * 2;  // 1 to 511
    const size_t count = static_cast<size_t>(data[1]) * 2;
    FormatBuilder builder(data + 2, size - 2);
    while (builder.Step()) {
    }
    memset(g_canary.bytes, kCanaryByte, sizeof g_canary.bytes);
    const char *format = builder.format().c_str();
    Results r = FormatAll(capacity, count, !builder.refused(), format);
    for (unsigned char byte : g_canary.bytes) {
        Check(byte == kCanaryByte);
    }
    if (builder.refused() || builder.longestMeasure() >= capacity) {
        CheckRefused(r.vsprintf);
        CheckRefused(r.sprintf);
        CheckRefused(r.snprintf);
        return 0;
    }
    CheckAgrees(r.vsprintf, r, capacity, capacity);
    CheckAgrees(r.sprintf, r, capacity, capacity);
    CheckAgrees(r.snprintf, r, capacity, count);
    return 0;
}
