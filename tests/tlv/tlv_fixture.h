// SPDX-License-Identifier: MIT
// Fixtures shared by the TLV cases: a sink that collects what the library
// logs, a ledger of heap blocks, and a builder for wire bytes.
#pragma once

#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "support/fault.h"
#include "tavo.h"

namespace tavo::test {

struct LoggedLine {
    int level;
    std::string text;
};

// Routes the run channel into a vector for the life of the object and puts
// the dispatch record back afterwards.
class LogCapture {
  public:
    LogCapture() : saved_(g_logWrapper) {
        Lines().clear();
        g_logWrapper.logLevel = TAVO_LOG_DEBUG;
        g_logWrapper.runLogFunc = &LogCapture::Sink;
    }
    ~LogCapture() { g_logWrapper = saved_; }
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    const std::vector<LoggedLine> &lines() const { return Lines(); }
    std::vector<std::string> texts() const {
        std::vector<std::string> out;
        for (const LoggedLine &line : Lines()) {
            out.push_back(line.text);
        }
        return out;
    }
    void clear() { Lines().clear(); }

  private:
    static std::vector<LoggedLine> &Lines() {
        static std::vector<LoggedLine> lines;
        return lines;
    }
    static void Sink(const char * /*module*/, int level, const char *format, va_list args) {
        char text[1024];
        vsnprintf(text, sizeof text, format, args);
        Lines().push_back({level, text});
    }

    LogWrapper saved_;
};

// Counts the heap blocks the library takes and gives back from now on; with
// failAllocationAt > 0, that allocation (1 = the next one, by malloc or
// calloc) fails.
class HeapLedger {
  public:
    explicit HeapLedger(int failAllocationAt = 0) : failAt_(failAllocationAt) {
        ClearFaults();
        if (failAt_ > 0) {
            FailAllocation(failAt_);
        }
    }
    ~HeapLedger() { ClearFaults(); }
    HeapLedger(const HeapLedger &) = delete;
    HeapLedger &operator=(const HeapLedger &) = delete;

    bool injected() const { return failAt_ > 0 && AllocationCount() >= failAt_; }
    // Blocks handed out and not yet released.
    int live() const {
        return CallCount(Call::Malloc) - (injected() ? 1 : 0) + CallCount(Call::Calloc) -
               CallCount(Call::Free);
    }
    int allocations() const {
        return CallCount(Call::Malloc) - (injected() ? 1 : 0) + CallCount(Call::Calloc);
    }

  private:
    int failAt_;
};

// Builds wire bytes field by field, malformed ones included.
class Wire {
  public:
    Wire &u32(uint32_t v) {
        unsigned char b[4];
        memcpy(b, &v, sizeof b);
        bytes_.insert(bytes_.end(), b, b + 4);
        return *this;
    }
    Wire &raw(const std::string &s) {
        bytes_.insert(bytes_.end(), s.begin(), s.end());
        return *this;
    }
    // A well-formed record: the name with its NUL, then the value.
    Wire &record(const std::string &name, const std::string &value) {
        u32(static_cast<uint32_t>(name.size() + 1)).raw(name).raw(std::string(1, '\0'));
        return u32(static_cast<uint32_t>(value.size())).raw(value);
    }
    // The header in front of everything added so far, its body length exact.
    std::vector<unsigned char> message(uint32_t tag) const {
        return Wire().u32(tag).u32(static_cast<uint32_t>(bytes_.size())).append(bytes_).bytes_;
    }
    const std::vector<unsigned char> &bytes() const { return bytes_; }

  private:
    Wire &append(const std::vector<unsigned char> &more) {
        bytes_.insert(bytes_.end(), more.begin(), more.end());
        return *this;
    }
    std::vector<unsigned char> bytes_;
};

// The records of a list in chain order, as (name bytes, value bytes).
inline std::vector<std::pair<std::string, std::string>> Records(const TlvNode *list) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const TlvNode *node = list == nullptr ? nullptr : list->next; node != nullptr;
         node = node->next) {
        out.emplace_back(std::string(node->name, node->nameLen),
                         std::string(reinterpret_cast<const char *>(node->value), node->valueLen));
    }
    return out;
}

// A name as the list stores it, NUL included.
inline std::string Stored(const std::string &name) {
    return name + std::string(1, '\0');
}

}  // namespace tavo::test
