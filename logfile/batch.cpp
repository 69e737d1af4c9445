// SPDX-License-Identifier: MIT
#include "logfile/batch.h"

#include <stdint.h>
#include <string.h>
#include <sys/uio.h>

#include "logfile/held_file.h"
#include "logfile/lost_lines.h"
#include "logfile/rotation.h"
#include "tavo.h"

namespace tavo {

namespace {

constexpr char kNoTime[] = "Failed to get the time.";
constexpr char kUnsupportedLevel[] = "Unsupported log level.";
// Kept free in the held messages for whatever one line may still say: a
// rotation's and retention's messages, a loss.
constexpr size_t kLineMessageRoom = 1024;

// What a line says before it is written, as it would alone: the file is
// open and locked by then.
size_t MessageBytesBefore(const QueuedLine &line) noexcept {
    if (line.entry.data == nullptr) {
        return sizeof kNoTime;
    }
    return line.entry.unsupportedLevel ? sizeof kUnsupportedLevel : 0;
}

void SayBefore(const QueuedLine &line) noexcept {
    if (line.entry.data == nullptr) {
        Say(kNoTime);
    } else if (line.entry.unsupportedLevel) {
        Say(kUnsupportedLevel);
    }
}

// Lines that fit into the file as it is, written together.
class Group {
  public:
    explicit Group(struct iovec (&vector)[kMaxBatchLines]) noexcept : vector_(vector) {}

    bool empty() const noexcept { return first_ == nullptr; }
    bool full() const noexcept { return vectorLines_ == kMaxBatchLines; }
    uint64_t bytes() const noexcept { return bytes_; }
    size_t messageBytes() const noexcept { return messageBytes_; }

    void Add(QueuedLine *line) noexcept {
        if (first_ == nullptr) {
            first_ = line;
        }
        end_ = line->next;
        messageBytes_ += MessageBytesBefore(*line);
        if (line->entry.data != nullptr) {
            vector_[vectorLines_].iov_base = const_cast<char *>(line->entry.data);
            vector_[vectorLines_].iov_len = line->entry.len;
            ++vectorLines_;
            bytes_ += line->entry.len;
        }
    }

    // Writes the group and says its lines' messages in order. Returns null
    // when every line was written, else the line after the one lost.
    // *size grows by what was written.
    QueuedLine *Write(HeldFile &file, int64_t *size, bool *lost) noexcept {
        *lost = false;
        LineLoss loss;
        // A single line goes the way a line alone goes, through the stream.
        int whole = vectorLines_;
        if (vectorLines_ > 1) {
            whole = file.AppendLines(vector_, vectorLines_, &loss);
        }
        QueuedLine *resume = nullptr;
        int at = 0;
        for (QueuedLine *line = first_; line != end_; line = line->next) {
            SayBefore(*line);
            if (line->entry.data == nullptr) {
                CountLostLine();
                continue;
            }
            bool written = at < whole;
            if (vectorLines_ == 1) {
                written = file.Append(line->entry.data, line->entry.len) == TAVO_OK;
            } else if (!written) {
                SayLineLost(loss);
            }
            ++at;
            if (!written) {
                CountLostLine();
                *lost = true;
                resume = line->next;
                break;
            }
            *size += static_cast<int64_t>(line->entry.len);
        }
        first_ = end_ = nullptr;
        vectorLines_ = 0;
        bytes_ = 0;
        messageBytes_ = 0;
        return resume;
    }

  private:
    struct iovec (&vector_)[kMaxBatchLines];
    QueuedLine *first_ = nullptr;
    QueuedLine *end_ = nullptr;  // the line after the group's last
    int vectorLines_ = 0;
    uint64_t bytes_ = 0;
    size_t messageBytes_ = 0;
};

bool Fits(int64_t size, uint64_t more) noexcept {
    return static_cast<uint64_t>(size) + more <= g_maxLogSize;
}

}  // namespace

QueuedLine *WriteBatch(HeldFile &file, const char *path, QueuedLine *batch,
                       const HeldMessages &held) noexcept {
    // One writev's worth, too much for a small thread stack; the batch runs
    // under g_logMutex, so one serves the process.
    static struct iovec vector[kMaxBatchLines];
    Group group(vector);
    int64_t size = file.size();
    bool lost = false;
    QueuedLine *line = batch;
    while (line != nullptr) {
        if (line != batch &&
            held.room() < group.messageBytes() + MessageBytesBefore(*line) + kLineMessageRoom) {
            break;
        }
        QueuedLine *next = line->next;
        if (line->entry.data == nullptr || Fits(size, group.bytes() + line->entry.len)) {
            if (group.full()) {
                QueuedLine *resume = group.Write(file, &size, &lost);
                if (lost) {
                    return resume;
                }
            }
            group.Add(line);
            line = next;
            continue;
        }
        // The lines before it go into the full file, it into the fresh one.
        QueuedLine *resume = group.Write(file, &size, &lost);
        if (lost) {
            return resume;
        }
        SayBefore(*line);
        RoomForLine room = RotateForLine(file, path, line->entry.len);
        if (!room.append || file.Append(line->entry.data, line->entry.len) != TAVO_OK) {
            CountLostLine();
            // Whatever file holds now is closed after the batch; the lines
            // after this one start from the path again.
            return next;
        }
        size = room.size + static_cast<int64_t>(line->entry.len);
        line = next;
    }
    QueuedLine *resume = group.Write(file, &size, &lost);
    return lost ? resume : line;
}

}  // namespace tavo
