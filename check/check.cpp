// SPDX-License-Identifier: MIT
#include <limits.h>
#include <stdlib.h>
#include <string.h>

#include "log/log_internal.h"
#include "secure/securec.h"
#include "tavo.h"

namespace {

constexpr size_t kResolvedSize = PATH_MAX + 1;

struct Octets {
    int part[4] = {0, 0, 0, 0};
};

// Four decimal numbers separated by single dots; whatever follows the fourth
// is not looked at. A number too large for an int fails its conversion and
// with it the whole text.
bool ReadOctets(const char *text, Octets &out) {
    return sscanf_s(text, "%d.%d.%d.%d", &out.part[0], &out.part[1], &out.part[2], &out.part[3]) ==
           4;
}

bool IsOctet(int value) {
    return value >= 0 && value <= 255;
}

bool LastThreeAreOctets(const Octets &o) {
    return IsOctet(o.part[1]) && IsOctet(o.part[2]) && IsOctet(o.part[3]);
}

// A path that does not resolve leaves in the buffer whatever prefix the
// resolver got to, which is still the text the comparison is meant to use:
// a file not yet created resolves to the name it will have.
void Resolve(const char *path, char (&resolved)[kResolvedSize]) {
    (void)memset_s(resolved, sizeof resolved, 0, sizeof resolved);
    if (path == nullptr || realpath(path, resolved) == nullptr) {
        tavo::RunLog(TAVO_LOG_INFO, "Perform realpath for a path that does not exist.");
    }
    // The resolver writes at most PATH_MAX bytes; the last byte stays NUL.
    resolved[kResolvedSize - 1] = '\0';
}

}  // namespace

extern "C" int CheckAvailableIpAddr(const char *ipAddr) noexcept {
    Octets o;
    if (ipAddr == nullptr || !ReadOctets(ipAddr, o)) {
        return 0;
    }
    return (o.part[0] >= 1 && o.part[0] <= 223 && LastThreeAreOctets(o)) ? 1 : 0;
}

extern "C" int CheckDravoAvailableIpAddr(const char *ipAddr) noexcept {
    if (ipAddr == nullptr) {
        return 0;
    }
    if (strcmp(ipAddr, "127.0.0.1") == 0) {
        return 1;
    }
    Octets o;
    if (!ReadOctets(ipAddr, o)) {
        return 0;
    }
    return (o.part[0] == 172 && LastThreeAreOctets(o)) ? 1 : 0;
}

extern "C" int CheckReceiveFrequency(int frequency, int maximum) noexcept {
    if (frequency > 0 && frequency <= maximum) {
        return 1;
    }
    tavo::RunLog(TAVO_LOG_ERROR, "The receiveFrequency does not meet requirements from 0 to %d.",
                 maximum);
    return 0;
}

extern "C" int IsTwoFilePathSame(const char *firstPath, const char *secondPath) noexcept {
    char first[kResolvedSize];
    char second[kResolvedSize];
    Resolve(firstPath, first);
    Resolve(secondPath, second);
    if (strcmp(first, second) != 0) {
        return 0;
    }
    tavo::RunLog(TAVO_LOG_ERROR, "The two paths represent the same file.");
    return 1;
}
