// SPDX-License-Identifier: MIT
#include "init/conf_findings.h"

#include <ctype.h>
#include <string.h>

#include "config/config.h"
#include "secure/securec.h"

namespace tavo {

namespace {

// Edits (insert, delete, replace, case ignored) between two short names.
size_t Distance(std::string_view a, std::string_view b) {
    // A name of 64 bytes or more is not measured but gets the fixed distance 64, so j never runs
    // past the 65 entries of row.
    constexpr size_t kMax = 64;
    if (a.size() >= kMax || b.size() >= kMax) {
        return kMax;
    }
    // One row of the edit table is enough: after pass i, row[j] holds the edits from the first i
    // characters of a to the first j of b. It starts as pass 0, where j characters are inserted.
    size_t row[kMax + 1];
    for (size_t j = 0; j <= b.size(); ++j) {
        row[j] = j;
    }
    for (size_t i = 1; i <= a.size(); ++i) {
        size_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            // Saved before row[j] is overwritten, since the next column needs it as its diagonal.
            size_t above = row[j];
            bool same = tolower(static_cast<unsigned char>(a[i - 1])) ==
                        tolower(static_cast<unsigned char>(b[j - 1]));
            size_t best = diagonal + (same ? 0 : 1);
            best = above + 1 < best ? above + 1 : best;
            best = row[j - 1] + 1 < best ? row[j - 1] + 1 : best;
            diagonal = above;
            row[j] = best;
        }
    }
    return row[b.size()];
}

constexpr const char *kKnownKeys[] = {kConfSizeKey, kConfNumKey, kConfDirKeys[0], kConfDirKeys[1],
                                      kConfDirKeys[2]};

// The known key nearest to name: within a third of its length, and at
// least two edits.
const char *NearestKey(std::string_view name) {
    const char *nearest = nullptr;
    size_t best = name.size() / 3 > 2 ? name.size() / 3 : 2;
    for (const char *key : kKnownKeys) {
        size_t d = Distance(name, key);
        // A tie goes to the later key, and a distance equal to the limit still counts: 4 edits for
        // a name of 12 characters, 2 for one of 5.
        if (d <= best) {
            best = d;
            nearest = key;
        }
    }
    return nearest;
}

void NoteUnknownKey(void *context, std::string_view name, std::string_view,
                    unsigned line) noexcept {
    InitLogPlan &plan = *static_cast<InitLogPlan *>(context);
    for (const char *key : kKnownKeys) {
        // Case matters here but not in Distance, so a known key in the wrong case is noted, with
        // its proper spelling at distance 0.
        if (name == key) {
            return;
        }
    }
    if (plan.unknownCount == kMaxUnknownKeys) {
        ++plan.unknownMore;
        return;
    }
    UnknownKey &unknown = plan.unknown[plan.unknownCount++];
    unknown.line = line;
    size_t len = name.size() < sizeof unknown.name ? name.size() : sizeof unknown.name - 1;
    (void)memcpy_s(unknown.name, sizeof unknown.name, name.data(), len);
    unknown.nearest = NearestKey(name);
}

}  // namespace

bool LooksLikeComment(const char *value) noexcept {
    for (const char *p = value; *p != '\0'; ++p) {
        // "a #b" counts and "a#b" does not. Testing p == value first keeps p[-1] from reading
        // before the string.
        if ((*p == '#' || *p == ';') && (p == value || p[-1] == ' ' || p[-1] == '\t')) {
            return true;
        }
    }
    return false;
}

void NoteUnknownKeys(FILE *conf, InitLogPlan &plan) noexcept {
    (void)ConfigKeys(kAgentLabel, conf, NoteUnknownKey, &plan);
}

}  // namespace tavo
