// SPDX-License-Identifier: MIT
#include "config/config.h"

#include <ctype.h>
#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <optional>
#include <string_view>

#include "secure/securec.h"
#include "tavo.h"

namespace {

// One line of at most 4096 bytes with its line feed, and the NUL behind it.
constexpr size_t kLineSize = 4097;
// ConfigGetInteger reads the number text into this much; a longer text does
// not fit and is refused rather than converted from a prefix.
constexpr int kNumberTextSize = 256;

// The name between "[" and the first "]"; a header that never closes names
// the empty section. The views are cut with remove_prefix and a length, not
// substr, whose range check would pull in the C++ runtime's throw helper.
std::string_view HeaderName(std::string_view text) {
    text.remove_prefix(1);
    size_t close = text.find(']');
    return close == std::string_view::npos ? std::string_view()
                                           : std::string_view(text.data(), close);
}

int CopyValue(std::string_view value, char *buffer, int size) {
    if (size <= 0 ||
        strncpy_s(buffer, static_cast<size_t>(size), value.data(), value.size()) != 0) {
        return TAVO_ERR_STRCPY;
    }
    return value.empty() ? TAVO_ERR_STEP : TAVO_OK;
}

// Walks the keys of the first [section] in file order, handing visit each
// name (trailing blanks removed), its value (leading blanks removed) and its
// line number; a visit that returns a code ends the walk with it. Otherwise
// the walk ends with TAVO_ERR_STEP at the end of the file or the codes of
// a section that ends or a line without its line feed. The scan works on
// the text fgets left, so a NUL byte ends the line there; such a line no
// longer ends in its line feed and stops the walk.
template <typename Visit>
int Walk(std::string_view section, FILE *stream, Visit visit) {
    if (fseek(stream, 0, SEEK_SET) != 0) {
        return TAVO_ERR_STEP;
    }
    char line[kLineSize];
    (void)memset_s(line, sizeof line, 0, sizeof line);
    bool inside = false;
    unsigned number = 0;
    while (fgets(line, static_cast<int>(sizeof line), stream) != nullptr) {
        ++number;
        std::string_view text(line, strlen(line));
        // Comments and one-byte lines are skipped before the line end is
        // looked at, so an unterminated last line of that kind is harmless.
        if ((!text.empty() && text.front() == '#') || text.size() == 1) {
            continue;
        }
        if (text.empty() || text.back() != '\n') {
            return TAVO_ERR_CONF_NO_NEWLINE;
        }
        text.remove_suffix(1);
        if (text.front() == '[') {
            if (inside) {
                return TAVO_ERR_CONF_SECTION_END;
            }
            inside = HeaderName(text) == section;
            continue;
        }
        if (!inside) {
            continue;
        }
        size_t equals = text.find('=');
        if (equals == std::string_view::npos) {
            continue;
        }
        std::string_view name(text.data(), equals);
        while (!name.empty() && name.back() == ' ') {
            name.remove_suffix(1);
        }
        std::string_view value = text;
        value.remove_prefix(equals + 1);
        while (!value.empty() && value.front() == ' ') {
            value.remove_prefix(1);
        }
        if (std::optional<int> code = visit(name, value, number)) {
            return *code;
        }
    }
    return TAVO_ERR_STEP;
}

int LookUp(std::string_view section, std::string_view key, FILE *stream, char *buffer, int size) {
    return Walk(section, stream,
                [&](std::string_view name, std::string_view value, unsigned) -> std::optional<int> {
                    if (name != key) {
                        return std::nullopt;
                    }
                    return CopyValue(value, buffer, size);
                });
}

// strtoul at base 0 wraps a leading "-" in unsigned arithmetic, so the low
// 32 bits read as signed give back small negative numbers unchanged. Only a
// number from -2^31 to 2^32 - 1 is read that way: the low bits of a larger
// one (4294967297 gives 1) are a different number, so it is refused like any
// other unusable value, as is one beyond 64 bits.
std::optional<uint32_t> Low32Bits(const char *text) {
    const char *start = text;
    while (isspace(static_cast<unsigned char>(*start)) != 0) {
        ++start;
    }
    const bool negative = *start == '-';
    errno = 0;
    uint64_t value = strtoul(text, nullptr, 0);
    if (errno == ERANGE) {
        return std::nullopt;
    }
    // For "-N" strtoul gives 2^64 - N; unsigned negation takes N back.
    uint64_t magnitude = negative ? 0 - value : value;
    uint64_t limit = negative ? uint64_t{1} << 31 : uint64_t{UINT32_MAX};
    if (magnitude > limit) {
        return std::nullopt;
    }
    return static_cast<uint32_t>(value);
}

}  // namespace

namespace tavo {

int ConfigString(const char *section, const char *key, FILE *stream, char *buffer,
                 int size) noexcept {
    if (section == nullptr || key == nullptr || stream == nullptr || buffer == nullptr) {
        return TAVO_ERR_INVALID;
    }
    return LookUp(section, key, stream, buffer, size);
}

int ConfigInteger(const char *section, const char *key, FILE *stream, int *number) noexcept {
    if (section == nullptr || key == nullptr || stream == nullptr || number == nullptr) {
        return TAVO_ERR_INVALID;
    }
    char text[kNumberTextSize];
    (void)memset_s(text, sizeof text, 0, sizeof text);
    int ret = LookUp(section, key, stream, text, kNumberTextSize);
    if (ret != TAVO_OK) {
        return ret;
    }
    std::optional<uint32_t> low = Low32Bits(text);
    if (!low) {
        return TAVO_ERR_STEP;
    }
    *number = static_cast<int>(*low);
    return TAVO_OK;
}

int ConfigKeys(const char *section, FILE *stream, KeyVisitor visit, void *context) noexcept {
    if (section == nullptr || stream == nullptr || visit == nullptr) {
        return TAVO_ERR_INVALID;
    }
    return Walk(
        section, stream,
        [&](std::string_view name, std::string_view value, unsigned line) -> std::optional<int> {
            visit(context, name, value, line);
            return std::nullopt;
        });
}

}  // namespace tavo

extern "C" int ConfigGetString(const char *section, const char *key, FILE *stream, char *buffer,
                               int size) noexcept {
    return tavo::ConfigString(section, key, stream, buffer, size);
}

extern "C" int ConfigGetInteger(const char *section, const char *key, FILE *stream,
                                int *number) noexcept {
    return tavo::ConfigInteger(section, key, stream, number);
}
