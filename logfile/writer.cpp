// SPDX-License-Identifier: MIT
#include "logfile/writer.h"

#include <pthread.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

#include "log/log_internal.h"
#include "log/messages.h"
#include "logfile/batch.h"
#include "logfile/group_commit.h"
#include "logfile/held_file.h"
#include "logfile/log_open.h"
#include "logfile/lost_lines.h"
#include "logfile/mutex_guard.h"
#include "logfile/signal_reentry.h"
#include "logfile/timestamp.h"
#include "secure/control_escape.h"
#include "secure/securec.h"
#include "tavo.h"

namespace tavo {

namespace {

constexpr size_t kLineSize = 512;
// The longest stamp, of a year with ten digits, has 25 characters.
constexpr size_t kStampSize = 64;

constexpr const char *kLevelTags[] = {"[CRITICAL]", "[ERROR]", "[WARN]", "[INFO]", "[DEBUG]"};

// A thread cancelled inside a call would leave the mutexes locked by a dead
// thread, the record lock held and, were it waiting, its line queued in a
// frame that is gone: the library is built without unwinding. A call is
// therefore no cancellation point; a pending cancel acts at the host's next
// one.
class CancellationOff {
  public:
    CancellationOff() noexcept { (void)pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &old_); }
    ~CancellationOff() { (void)pthread_setcancelstate(old_, nullptr); }
    CancellationOff(const CancellationOff &) = delete;
    CancellationOff &operator=(const CancellationOff &) = delete;

  private:
    int old_ = PTHREAD_CANCEL_ENABLE;
};

struct Channel {
    const char *path;
    const char *identity;
};

Channel TargetOf(int channel) noexcept {
    const LogChannel &c = ChannelOf(channel);
    return {c.path, c.carriesIdentity ? FilledOpLogId() : ""};
}

// A text that replaces the line once the level has been looked at carries
// the level's verdict along, so it is printed whichever step failed.
template <size_t N>
LineEntry FailureText(const char (&text)[N], bool unsupportedLevel = false) noexcept {
    return {text, N - 1, unsupportedLevel};
}

// The second this thread last stamped a line with, and its text. A service
// logs many lines a second, and converting and formatting the time was most
// of a line's own work; one second always reads the same. Each thread keeps
// its own, so no lock is taken, and a signal handler that interrupts a log
// call leaves the stamping to that call, so the text is never seen half
// written.
struct LineStamp {
    time_t second = static_cast<time_t>(-1);
    char text[kStampSize] = {};
};
thread_local LineStamp t_lineStamp;

// "[time] [LEVEL] <identity>[module] [", the part of a line before its
// message.
int FormatHeader(char (&line)[kLineSize], const char *stamp, int level, const char *identity,
                 const char *moduleName) noexcept {
    // A level field of its own keeps a line of an unsupported level in the
    // documented pattern.
    const char *tag = level < 0 || level >= kLevelCount ? "[UnKnown]" : kLevelTags[level];
    return sprintf_s(line, sizeof line, "[%s] %s %s[%s] [", stamp, tag, identity, moduleName);
}

// Builds the line outside every lock: across processes the record lock
// serialises all that happens inside it, so formatting there would cost
// every writer of the file.
LineEntry BuildEntry(char (&line)[kLineSize], const Channel &target, const char *moduleName,
                     int level, time_t now, const char *format, va_list args) noexcept {
    if (now == static_cast<time_t>(-1)) {
        return {};
    }
    LineStamp &stamp = t_lineStamp;
    if (now != stamp.second) {
        // Until the new text is whole, it stands for no second.
        stamp.second = static_cast<time_t>(-1);
        struct tm local;
        if (LocalTime(&now, &local) == nullptr) {
            return FailureText("[LOG] Failed to localtime_r.");
        }
        (void)memset_s(stamp.text, sizeof stamp.text, 0, sizeof stamp.text);
        if (FormatTimestamp(stamp.text, sizeof stamp.text, local, ':') <= 0) {
            return FailureText("[LOG] Failed to add time.");
        }
        stamp.second = now;
    }
    const bool unsupported = level < 0 || level >= kLevelCount;
    int header = FormatHeader(line, stamp.text, level, target.identity, moduleName);
    if (header <= 0) {
        return FailureText("[LOG] Failed to sprintf_s.\n", unsupported);
    }
    size_t len = static_cast<size_t>(header);
    int message = vsprintf_s(line + len, sizeof line - len, format, args);
    if (message <= 0) {
        return FailureText("[LOG] Failed to vsprintf_s.\n", unsupported);
    }
    len += static_cast<size_t>(message);
    // The header ends in '[', so this stops inside the line.
    while (line[len - 1] == '\n') {
        line[--len] = '\0';
    }
    const size_t escaped = EscapeControls(line + header, len - static_cast<size_t>(header),
                                          sizeof line - static_cast<size_t>(header));
    if (escaped == kEscapeNoRoom) {
        return FailureText("[LOG] Failed to vsprintf_s.\n", unsupported);
    }
    len = static_cast<size_t>(header) + escaped;
    // Never cut short: a line without room for its end is replaced whole.
    int end = sprintf_s(line + len, sizeof line - len, "%s", "]\n");
    if (end <= 0) {
        return FailureText("[LOG] Failed to add String: ']'.\n", unsupported);
    }
    return {line, len + static_cast<size_t>(end), unsupported};
}

LineEntry BuildEntryOf(char (&line)[kLineSize], const Channel &target, const char *moduleName,
                       int level, time_t now, const char *format, ...) noexcept {
    va_list args;
    va_start(args, format);
    LineEntry entry = BuildEntry(line, target, moduleName, level, now, format, args);
    va_end(args);
    return entry;
}

// The line a signal handler logged, as it would have been alone, with the
// time of its call.
LineEntry BuildHandlerEntry(char (&line)[kLineSize], const HandlerLine &h) noexcept {
    if (!h.formatted) {
        return FailureText("[LOG] Failed to vsprintf_s.\n", h.level < 0 || h.level >= kLevelCount);
    }
    return BuildEntryOf(line, TargetOf(h.channel), h.module, h.level, h.now, "%s", h.message);
}

}  // namespace

size_t LineMessageRoom(int channel, const char *moduleName, int level) noexcept {
    // Every stamp has the width of this one.
    struct tm sample = {};
    sample.tm_year = 124;
    sample.tm_mon = 2;
    sample.tm_mday = 5;
    char stamp[kLineSize] = {};
    char line[kLineSize] = {};
    const char *identity = ChannelOf(channel).carriesIdentity ? OpLogId() : "";
    int header = FormatTimestamp(stamp, sizeof stamp, sample, ':') > 0
                     ? FormatHeader(line, stamp, level, identity, moduleName)
                     : 0;
    // The message, then "]\n", and the NUL within the line.
    const size_t fixed = static_cast<size_t>(header) + 2;
    return header > 0 && fixed < kLineSize - 1 ? kLineSize - 1 - fixed : 0;
}

namespace {

// The writer's part of a turn: its own line and every line queued behind
// it, under one open, one record lock and one close.
void WriteQueuedLines(ChannelTurn &turn, int channel, const char *path) noexcept {
    // Declared first, so printed last: after the record lock and g_logMutex
    // are free, and before the turn ends.
    HeldMessages held;
    // The open, too, runs before the mutex, so that threads do not wait on
    // each other's path walks. Whatever it opened is checked, and closed if
    // need be, only under the mutex (see EarlyLogOpen).
    EarlyLogOpen early = OpenAhead(channel, path);
    MutexGuard guard(&g_logMutex, turn.waiting());
    ClaimOpenAhead(channel, guard.locked());
    if (!guard.locked()) {
        // A mutex that cannot be taken leaves no safe place for the close;
        // leaking the descriptor would be worse. Only this line is lost.
        FdGuard unsafe(early.fd);
        CountLostLine();
        return;
    }
    HeldFile file(turn.waiting());
    if (file.Open(path, &early) != TAVO_OK) {
        // Only this line is lost: the ones queued behind it try the open
        // for themselves.
        CountLostLine();
        return;
    }
    // Taken under the lock, so that the lines queued while this thread
    // waited for it join.
    turn.Unreached(WriteBatch(file, path, turn.TakeBatch(), held));
}

// Writes the entry as the channel's writer, or hands it to the thread that
// is.
void WriteEntry(int channel, const char *path, const LineEntry &entry) noexcept {
    QueuedLine own(entry);
    // Until it is told, this frame holds a line that another thread may be
    // writing.
    ChannelTurn turn(channel, &own);
    if (turn.writes()) {
        WriteQueuedLines(turn, channel, path);
    } else if (turn.refused()) {
        CountLostLine();
    }
}

}  // namespace

void WriteLogLine(int channel, const char *moduleName, int level, const char *format,
                  va_list args) noexcept {
    LogCallFrame frame;
    if (LogCallFrame *interrupted = EnterLogCall(&frame)) {
        // A signal handler's call, on a thread inside a log call already.
        interrupted->Defer(channel, moduleName, level, format, args);
        return;
    }
    CancellationOff noCancel;
    char line[kLineSize];
    (void)memset_s(line, sizeof line, 0, sizeof line);
    const Channel target = TargetOf(channel);
    WriteEntry(channel, target.path,
               BuildEntry(line, target, moduleName, level, time(nullptr), format, args));
    // Then what signal handlers logged meanwhile, each after the line it
    // interrupted.
    while (const HandlerLine *handler = NextHandlerLine(&frame)) {
        (void)memset_s(line, sizeof line, 0, sizeof line);
        const int handlerChannel = handler->channel;
        const LineEntry entry = BuildHandlerEntry(line, *handler);
        ReleaseHandlerLine(&frame);
        WriteEntry(handlerChannel, TargetOf(handlerChannel).path, entry);
    }
}

}  // namespace tavo

namespace {

void WriteChannel(int channel, const char *moduleName, int level, const char *format,
                  va_list args) noexcept {
    va_list copy;
    va_copy(copy, args);
    tavo::WriteLogLine(channel, moduleName, level, format, copy);
    va_end(copy);
}

}  // namespace

extern "C" void VortanRunFileLog(const char *moduleName, int level, const char *format,
                                 va_list args) noexcept {
    WriteChannel(tavo::kRunChannel, moduleName, level, format, args);
}

extern "C" void VortanSecFileLog(const char *moduleName, int level, const char *format,
                                 va_list args) noexcept {
    WriteChannel(tavo::kSecurityChannel, moduleName, level, format, args);
}

extern "C" void VortanOpFileLog(const char *moduleName, int level, const char *format,
                                va_list args) noexcept {
    WriteChannel(tavo::kOperationChannel, moduleName, level, format, args);
}
