// SPDX-License-Identifier: MIT
#include <pthread.h>
#include <pwd.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>
#include <utmp.h>

#include <atomic>

#include "log/log_internal.h"
#include "log/messages.h"
#include "secure/securec.h"
#include "tavo.h"

char g_opLogId[tavo::kOpLogIdSize] = {0};

namespace {

constexpr size_t kFieldSize = 64;
constexpr int kMaxLoginRecords = 1024;
constexpr const char kUnknown[] = "UnKnown";
constexpr const char kFallbackId[] = "[UnKnown(UnKnown)@UnKnown@UnKnown] ";

// Threads that reach the first fill at once wait in pthread_once for the one
// doing it, so none of them sees a half-written identity. The flag lets the
// file writer read the text without filling it.
pthread_once_t g_fillOnce = PTHREAD_ONCE_INIT;
std::atomic<bool> g_filled{false};

void SetUnknown(char (&field)[kFieldSize]) {
    (void)memcpy_s(field, sizeof field, kUnknown, sizeof kUnknown);
}

// Copies a NUL-terminated text of at most 63 characters into a field.
bool CopyField(char (&field)[kFieldSize], const char *text, size_t len) {
    return memcpy_s(field, sizeof field, text, len + 1) == 0;
}

int FillUser(char (&user)[kFieldSize]) {
    struct passwd *entry = getpwuid(getuid());
    if (entry == nullptr || entry->pw_name == nullptr) {
        SetUnknown(user);
        return 0;
    }
    if (!CopyField(user, entry->pw_name, strlen(entry->pw_name))) {
        tavo::Say("Warn: Failed to set user name.");
        SetUnknown(user);
    }
    return static_cast<int>(entry->pw_uid);
}

// The first USER_PROCESS record whose line matches the terminal (without its
// "/dev/" part) and carries a usable remote host supplies the host.
void FillHost(const char (&terminal)[kFieldSize], char (&host)[kFieldSize]) {
    SetUnknown(host);
    const char *line = terminal + 5;  // within the zero-filled field
    for (int looked = 0; looked < kMaxLoginRecords; ++looked) {
        const struct utmp *record = getutent();
        if (record == nullptr) {
            break;
        }
        if (record->ut_type != USER_PROCESS) {
            continue;
        }
        size_t lineLen = strnlen(record->ut_line, sizeof record->ut_line);
        if (lineLen == 0 || lineLen == sizeof record->ut_line ||
            memcmp(record->ut_line, line, lineLen) != 0) {
            continue;
        }
        size_t hostLen = strnlen(record->ut_host, sizeof record->ut_host);
        if (hostLen == 0 || hostLen >= kFieldSize) {
            continue;
        }
        if (CopyField(host, record->ut_host, hostLen)) {
            break;
        }
        SetUnknown(host);
    }
    endutent();
}

void FillOpLogId() {
    if (g_opLogId[0] == '\0') {
        char user[kFieldSize] = {0};
        char terminal[kFieldSize] = {0};
        char host[kFieldSize] = {0};
        int uid = FillUser(user);
        if (ttyname_r(STDIN_FILENO, terminal, sizeof terminal) != 0) {
            (void)memset_s(terminal, sizeof terminal, 0, sizeof terminal);
            SetUnknown(terminal);
            SetUnknown(host);
        } else {
            FillHost(terminal, host);
        }
        if (sprintf_s(g_opLogId, sizeof g_opLogId, "[%s(%d)@%s@%s] ", user, uid, host, terminal) <=
            0) {
            tavo::Say("Warn: Failed to format operation log id.");
            (void)memcpy_s(g_opLogId, sizeof g_opLogId, kFallbackId, sizeof kFallbackId);
        }
    }
    g_filled.store(true, std::memory_order_release);
}

}  // namespace

namespace tavo {

const char *FilledOpLogId() noexcept {
    return g_filled.load(std::memory_order_acquire) ? g_opLogId : "";
}

void FillOpLogIdOnce() noexcept {
    pthread_once(&g_fillOnce, FillOpLogId);
}

const char *OpLogId() noexcept {
    FillOpLogIdOnce();
    return g_opLogId;
}

}  // namespace tavo

extern "C" void InitOpLogId(void) noexcept {
    tavo::FillOpLogIdOnce();
}

extern "C" const char *GetOpLogId(void) noexcept {
    return tavo::OpLogId();
}
