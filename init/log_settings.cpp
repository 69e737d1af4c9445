// SPDX-License-Identifier: MIT
#include "init/log_settings.h"

#include "config/config.h"
#include "tavo.h"

namespace {

bool IsUsableName(const char *name) {
    return name != nullptr && name[0] != '\0';
}

// Shared by both readers, so that a bad argument gives TAVO_ERR_INVALID before the stream is
// touched.
bool AreUsable(FILE *stream, const char *section, const char *key) {
    return stream != nullptr && IsUsableName(section) && IsUsableName(key);
}

}  // namespace

namespace tavo {

int ReadLogLimit(FILE *stream, const char *section, const char *key, uint64_t cap,
                 uint64_t *value) noexcept {
    if (!AreUsable(stream, section, key)) {
        return TAVO_ERR_INVALID;
    }
    int number = 0;
    // Zero and negative numbers must be turned away before the cast below: -1 would become a huge
    // unsigned value and be stored as the cap.
    if (ConfigInteger(section, key, stream, &number) != TAVO_OK || number <= 0) {
        return TAVO_ERR_STEP;
    }
    // With a cap of 20, 7 stays 7 and 50 becomes 20; a number over the cap is still a success.
    uint64_t wanted = static_cast<uint64_t>(number);
    *value = wanted < cap ? wanted : cap;
    return TAVO_OK;
}

// Nothing here clears buffer on failure. A caller that goes on to use it must have emptied it
// first, as the plan does with its zero-filled paths.
int ReadLogDir(FILE *stream, const char *section, const char *key, char *buffer,
               int size) noexcept {
    if (!AreUsable(stream, section, key)) {
        return TAVO_ERR_INVALID;
    }
    return ConfigString(section, key, stream, buffer, size) == TAVO_OK ? TAVO_OK : TAVO_ERR_STEP;
}

}  // namespace tavo

// Only a positive value replaces the setting, so a bad or missing key keeps
// whatever default or host value was there.
extern "C" int ConfGetLogSizeInfo(FILE *stream, const char *section, const char *key) noexcept {
    return tavo::ReadLogLimit(stream, section, key, tavo::kMaxLogSizeCap, &g_maxLogSize);
}

// As for the size, a failure leaves g_maxLogFileNum as it was.
extern "C" int ConfGetLogNumInfo(FILE *stream, const char *section, const char *key) noexcept {
    return tavo::ReadLogLimit(stream, section, key, tavo::kMaxLogFileNumCap, &g_maxLogFileNum);
}

// Unlike the two setters above, this stores no global: the directory goes only to the caller's
// buffer.
extern "C" int GetLogPathFromConfFile(FILE *stream, const char *section, const char *key,
                                      char *buffer, int size) noexcept {
    return tavo::ReadLogDir(stream, section, key, buffer, size);
}
