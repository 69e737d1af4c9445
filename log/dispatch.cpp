// SPDX-License-Identifier: MIT
#include <stdarg.h>

#include "log/log_internal.h"
#include "tavo.h"

LogWrapper g_logWrapper = {TAVO_LOG_INFO, TAVO_LOG_TYPE_VORTAN, DefaultLogMsg, DefaultLogMsg,
                           DefaultOpLogMsg};

namespace {

constexpr const char *kModuleNames[] = {"VORTAN", "tessar", "BRINDEL"};
constexpr const char *kLevelNames[] = {"CRITICAL", "ERROR", "WARN", "INFO", "DEBUG"};

// The record is read afresh on every call, so a change by InitLog or the
// host shows with the next message.
inline bool Passes(int level) {
    return level <= g_logWrapper.logLevel;
}

void Emit(LogSinkFunc LogWrapper::*slot, int level, const char *format, va_list args) {
    LogSinkFunc sink = g_logWrapper.*slot;
    if (sink != nullptr) {
        sink(tavo::ModuleName(g_logWrapper.logType), level, format, args);
    }
}

void EmitArgs(LogSinkFunc LogWrapper::*slot, int level, const char *format, ...) {
    va_list args;
    va_start(args, format);
    Emit(slot, level, format, args);
    va_end(args);
}

}  // namespace

namespace tavo {

const char *ModuleName(int logType) noexcept {
    if (logType < 0 || logType >= static_cast<int>(sizeof kModuleNames / sizeof *kModuleNames)) {
        return "UnKnown";
    }
    return kModuleNames[logType];
}

const char *LevelName(int level) noexcept {
    return (level >= 0 && level < kLevelCount) ? kLevelNames[level] : nullptr;
}

}  // namespace tavo

// The filter comes before va_start: a dropped message costs one comparison.
extern "C" void LogMsg(int level, const char *format, ...) noexcept {
    if (!Passes(level)) {
        return;
    }
    va_list args;
    va_start(args, format);
    Emit(&LogWrapper::runLogFunc, level, format, args);
    va_end(args);
}

// The same code under a name of the library's own, so that its callers do
// not go through the exported symbol, which a host may interpose.
namespace tavo {
void RunLog(int level, const char *format, ...) noexcept __attribute__((alias("LogMsg")));
}  // namespace tavo

extern "C" void SecLogMsg(int level, const char *format, ...) noexcept {
    if (!Passes(level)) {
        return;
    }
    va_list args;
    va_start(args, format);
    Emit(&LogWrapper::secLogFunc, level, format, args);
    va_end(args);
}

extern "C" void OpLogMsg(int level, const char *format, ...) noexcept {
    if (!Passes(level)) {
        return;
    }
    va_list args;
    va_start(args, format);
    Emit(&LogWrapper::opLogFunc, level, format, args);
    va_end(args);
}

// Outside text is an argument, never a format, so its percent signs print as
// they are.
extern "C" void RecordLogString(int level, const char *text) noexcept {
    if (!Passes(level) || text == nullptr) {
        return;
    }
    EmitArgs(&LogWrapper::runLogFunc, level, "%s", text);
}

extern "C" void PexaLogFunc(int level, const char * /*fileName*/, const char * /*funcName*/,
                            int /*lineNo*/, const char *message) noexcept {
    int mapped;
    switch (level) {
        case 1:
            mapped = TAVO_LOG_WARN;
            break;
        case 2:
            mapped = TAVO_LOG_ERROR;
            break;
        default:
            return;
    }
    if (message != nullptr) {
        tavo::RunLog(mapped, "%s", message);
    }
}
