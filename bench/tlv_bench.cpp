// SPDX-License-Identifier: MIT
// Costs of the TLV list and codec against floors and a peer, as ratios taken
// within one run. Three messages: "small" (20 values, 8-character names,
// 4- to 16-byte values), "large" (one 1 MiB value) and "many" (1000 values as
// in small). For each: build and serialise; parse, read every value back and
// free. Floors: F, a malloc and memcpy of the serialised bytes; A, the three
// malloc/free pairs and the name and value copies per record. Peer: msgpack-c,
// a map of str to bin (pack; unpack and find every key).
//
// The target links with --wrap for the allocator (bench/tlv.cmake), so each
// benchmark also reports how many blocks one message takes. Before timing,
// each benchmark runs once to check its calls and output; one that fails is
// reported as an error, not timed.
//
//   cmake -S . -B build-bench -G Ninja -DTAVO_BUILD_BENCH=ON
//   ninja -C build-bench tavo_tlv_bench
//   build-bench/bench/tavo_tlv_bench --benchmark_repetitions=9
//       --benchmark_min_time=0.3 --benchmark_report_aggregates_only=true
//   (one command line)
//
// The ratio table at the end uses the medians of the repetitions; a second
// table splits what "small" costs beyond floor A. On a shared machine, add
// --benchmark_enable_random_interleaving=true and pin the process to one CPU
// (taskset -c N): a ratio then compares runs taken under the same load.
#include <benchmark/benchmark.h>
#include <msgpack.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "tavo.h"
#include "tlv/tlv_internal.h"

// ---------------------------------------------------------------- allocation count

namespace {
long g_blocks = 0;  // the benchmark is single-threaded
}  // namespace

extern "C" void *__real_malloc(size_t n);
extern "C" void *__real_calloc(size_t n, size_t m);
extern "C" void *__real_realloc(void *p, size_t n);
extern "C" void *__wrap_malloc(size_t n) {
    ++g_blocks;
    return __real_malloc(n);
}
extern "C" void *__wrap_calloc(size_t n, size_t m) {
    ++g_blocks;
    return __real_calloc(n, m);
}
extern "C" void *__wrap_realloc(void *p, size_t n) {
    ++g_blocks;
    return __real_realloc(p, n);
}

namespace {

// ---------------------------------------------------------------- messages

enum class Reader { Int, Long, Copy };

struct Message {
    std::vector<std::string> names;
    std::vector<std::string> values;
    std::vector<Reader> readers;
    std::vector<unsigned char> wire;
};

Reader ReaderFor(size_t len) {
    if (len <= sizeof(int)) {
        return Reader::Int;
    }
    return len <= sizeof(int64_t) ? Reader::Long : Reader::Copy;
}

Message MakeMessage(size_t count, size_t fixedLen) {
    Message m;
    for (size_t i = 0; i < count; ++i) {
        char name[16];
        snprintf(name, sizeof name, "name%04zu", i);
        size_t len = fixedLen != 0 ? fixedLen : 4 + i % 13;
        std::string value(len, '\0');
        for (size_t b = 0; b < len; ++b) {
            value[b] = static_cast<char>(i * 31 + b);
        }
        m.names.emplace_back(name);
        m.values.push_back(value);
        m.readers.push_back(ReaderFor(len));
    }
    TlvNode *list = InitTlvBaseList();
    for (size_t i = 0; i < count; ++i) {
        SetData2Tlv(m.values[i].data(), static_cast<uint32_t>(m.values[i].size()),
                    m.names[i].c_str(), list);
    }
    unsigned char *out = nullptr;
    uint32_t size = 0;
    if (TlvSerialization(&out, 1, &size, list) != TAVO_OK) {
        abort();
    }
    m.wire.assign(out, out + size);
    free(out);
    FreeList(&list);
    return m;
}

const Message &Small() {
    static const Message m = MakeMessage(20, 0);
    return m;
}
const Message &Large() {
    static const Message m = MakeMessage(1, 1 << 20);
    return m;
}
const Message &Many() {
    static const Message m = MakeMessage(1000, 0);
    return m;
}

using MessageFn = const Message &(*)();

// ---------------------------------------------------------------- the library

// Every body returns whether all its calls succeeded; with check it also
// compares what came out with the message, so a run that timed failing calls
// or wrong output is reported instead of timed.

bool BuildAndSerialise(const Message &m, bool check) {
    TlvNode *list = InitTlvBaseList();
    bool ok = list != nullptr;
    for (size_t i = 0; i < m.names.size(); ++i) {
        ok &= SetData2Tlv(m.values[i].data(), static_cast<uint32_t>(m.values[i].size()),
                          m.names[i].c_str(), list) == TAVO_OK;
    }
    unsigned char *out = nullptr;
    uint32_t size = 0;
    ok &= TlvSerialization(&out, 1, &size, list) == TAVO_OK;
    benchmark::DoNotOptimize(out);
    if (check) {
        ok &= out != nullptr && size == m.wire.size() && memcmp(out, m.wire.data(), size) == 0;
    }
    FreeList(&list);
    free(out);
    return ok;
}

// Whether the first valueLen bytes of the value read back are the stored ones.
bool Same(const void *read, size_t valueLen, const std::string &stored) {
    return valueLen == stored.size() && memcmp(read, stored.data(), valueLen) == 0;
}

bool ParseReadAndFree(const Message &m, bool check) {
    TlvNode *list = nullptr;
    bool ok =
        TlvDeserialization(m.wire.data(), static_cast<uint32_t>(m.wire.size()), &list) == TAVO_OK;
    for (size_t i = 0; i < m.names.size(); ++i) {
        const char *name = m.names[i].c_str();
        const std::string &stored = m.values[i];
        switch (m.readers[i]) {
            case Reader::Int: {
                int v = 0;
                ok &= GetIntFromTlv(&v, name, list) == TAVO_OK;
                benchmark::DoNotOptimize(v);
                ok &= !check || Same(&v, stored.size(), stored);
                break;
            }
            case Reader::Long: {
                int64_t v = 0;
                ok &= GetLongFromTlv(&v, name, list) == TAVO_OK;
                benchmark::DoNotOptimize(v);
                ok &= !check || Same(&v, stored.size(), stored);
                break;
            }
            case Reader::Copy: {
                unsigned char *v = nullptr;
                uint32_t len = 0;
                ok &= GetDataAndLenFromTlv(&v, &len, name, list) == TAVO_OK;
                benchmark::DoNotOptimize(v);
                ok &= !check || (v != nullptr && Same(v, len, stored));
                free(v);
                break;
            }
        }
    }
    FreeList(&list);
    return ok && (!check || list == nullptr);
}

// ---------------------------------------------------------------- floors

void FloorF(const Message &m) {
    void *p = malloc(m.wire.size());
    memcpy(p, m.wire.data(), m.wire.size());
    benchmark::DoNotOptimize(p);
    benchmark::ClobberMemory();
    free(p);
}

void FloorA(const Message &m) {
    TlvNode head{0, nullptr, 0, nullptr, nullptr};
    for (size_t i = 0; i < m.names.size(); ++i) {
        auto *node = static_cast<TlvNode *>(malloc(sizeof(TlvNode)));
        node->nameLen = static_cast<uint32_t>(m.names[i].size() + 1);
        node->name = static_cast<char *>(malloc(node->nameLen));
        memcpy(node->name, m.names[i].c_str(), node->nameLen);
        node->valueLen = static_cast<uint32_t>(m.values[i].size());
        node->value = static_cast<unsigned char *>(malloc(node->valueLen));
        memcpy(node->value, m.values[i].data(), node->valueLen);
        node->next = head.next;
        head.next = node;
    }
    benchmark::ClobberMemory();
    while (TlvNode *node = head.next) {
        head.next = node->next;
        free(node->name);
        free(node->value);
        free(node);
    }
}

// ---------------------------------------------------------------- peer

void PackInto(const Message &m, msgpack_sbuffer *buffer) {
    msgpack_packer packer;
    msgpack_packer_init(&packer, buffer, msgpack_sbuffer_write);
    msgpack_pack_map(&packer, m.names.size());
    for (size_t i = 0; i < m.names.size(); ++i) {
        msgpack_pack_str(&packer, m.names[i].size());
        msgpack_pack_str_body(&packer, m.names[i].data(), m.names[i].size());
        msgpack_pack_bin(&packer, m.values[i].size());
        msgpack_pack_bin_body(&packer, m.values[i].data(), m.values[i].size());
    }
}

void MsgpackPack(const Message &m) {
    msgpack_sbuffer buffer;
    msgpack_sbuffer_init(&buffer);
    PackInto(m, &buffer);
    benchmark::DoNotOptimize(buffer.data);
    msgpack_sbuffer_destroy(&buffer);
}

std::vector<char> PackedWith(const Message &m) {
    msgpack_sbuffer buffer;
    msgpack_sbuffer_init(&buffer);
    PackInto(m, &buffer);
    std::vector<char> out(buffer.data, buffer.data + buffer.size);
    msgpack_sbuffer_destroy(&buffer);
    return out;
}

void MsgpackUnpackAndFind(const Message &m, const std::vector<char> &packed) {
    msgpack_unpacked result;
    msgpack_unpacked_init(&result);
    size_t offset = 0;
    if (msgpack_unpack_next(&result, packed.data(), packed.size(), &offset) !=
        MSGPACK_UNPACK_SUCCESS) {
        abort();
    }
    const msgpack_object_map &map = result.data.via.map;
    for (const std::string &name : m.names) {
        for (uint32_t k = 0; k < map.size; ++k) {
            const msgpack_object_str &key = map.ptr[k].key.via.str;
            if (key.size == name.size() && memcmp(key.ptr, name.data(), key.size) == 0) {
                benchmark::DoNotOptimize(map.ptr[k].val.via.bin.ptr);
                break;
            }
        }
    }
    msgpack_unpacked_destroy(&result);
}

// ---------------------------------------------------------------- registration

// Runs body once outside the timing to check it and count its blocks, then
// times it.
template <typename Body>
void Measure(benchmark::State &state, const Message &m, Body body) {
    g_blocks = 0;
    if (!body(true)) {
        state.SkipWithError("a call failed or its output differs from the message");
        return;
    }
    state.counters["blocks"] = static_cast<double>(g_blocks);
    state.counters["records"] = static_cast<double>(m.names.size());
    for (auto _ : state) {
        benchmark::DoNotOptimize(body(false));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * m.wire.size()));
}

void RegisterAll() {
    const struct {
        const char *label;
        MessageFn message;
        bool floorA;
    } messages[] = {{"small", Small, true}, {"large", Large, false}, {"many", Many, true}};
    for (const auto &entry : messages) {
        const std::string suffix = std::string("/") + entry.label;
        MessageFn get = entry.message;
        benchmark::RegisterBenchmark(("Build" + suffix).c_str(), [get](benchmark::State &s) {
            Measure(s, get(), [&](bool check) { return BuildAndSerialise(get(), check); });
        });
        benchmark::RegisterBenchmark(("Parse" + suffix).c_str(), [get](benchmark::State &s) {
            Measure(s, get(), [&](bool check) { return ParseReadAndFree(get(), check); });
        });
        benchmark::RegisterBenchmark(("FloorF" + suffix).c_str(), [get](benchmark::State &s) {
            Measure(s, get(), [&](bool) { return FloorF(get()), true; });
        });
        if (entry.floorA) {
            benchmark::RegisterBenchmark(("FloorA" + suffix).c_str(), [get](benchmark::State &s) {
                Measure(s, get(), [&](bool) { return FloorA(get()), true; });
            });
        }
        benchmark::RegisterBenchmark(("MsgpackPack" + suffix).c_str(), [get](benchmark::State &s) {
            Measure(s, get(), [&](bool) { return MsgpackPack(get()), true; });
        });
        benchmark::RegisterBenchmark(
            ("MsgpackUnpack" + suffix).c_str(), [get](benchmark::State &s) {
                const std::vector<char> packed = PackedWith(get());
                Measure(s, get(), [&](bool) { return MsgpackUnpackAndFind(get(), packed), true; });
            });
    }
    // One name comparison of the duplicate test: a lookup of an absent
    // 8-character name walks all records. The 20 records of "small" stay in
    // the first-level cache, the 1000 of "many" do not, so the two differ.
    for (const auto &entry : messages) {
        if (!entry.floorA) {
            continue;
        }
        MessageFn get = entry.message;
        benchmark::RegisterBenchmark(
            (std::string("NameComparison/") + entry.label).c_str(), [get](benchmark::State &s) {
                const Message &m = get();
                TlvNode *list = nullptr;
                TlvDeserialization(m.wire.data(), static_cast<uint32_t>(m.wire.size()), &list);
                const char absent[] = "name9999";
                for (auto _ : s) {
                    benchmark::DoNotOptimize(tavo::FindRecord(list, absent, sizeof absent - 1));
                }
                s.counters["per_comparison"] = benchmark::Counter(
                    static_cast<double>(m.names.size()),
                    benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
                FreeList(&list);
            });
    }
}

// ---------------------------------------------------------------- ratios

// Prints the usual table, then the ratios between benchmarks of this one run.
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run> &runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &run : runs) {
            if (run.error_occurred) {
                continue;
            }
            const std::string name = run.run_name.str();
            const double t = run.GetAdjustedRealTime();
            // The same in every repetition; of the aggregates only the median
            // keeps it.
            auto blocks = run.counters.find("blocks");
            if (blocks != run.counters.end() &&
                (run.run_type == Run::RT_Iteration || run.aggregate_name == "median")) {
                blocks_[name] = blocks->second.value;
            }
            if (run.run_type == Run::RT_Aggregate) {
                if (run.aggregate_name == "median") {
                    median_[name] = t;
                }
                continue;
            }
            auto it = fastest_.find(name);
            if (it == fastest_.end() || t < it->second) {
                fastest_[name] = t;
            }
        }
    }

    void Finalize() override {
        ConsoleReporter::Finalize();
        std::ostream &out = GetOutputStream();
        out << "\n| message | direction | vs F | vs A | vs msgpack-c | msgpack-c vs F | blocks "
               "(msgpack-c) |\n|---|---|---|---|---|---|---|\n";
        for (const char *label : {"small", "large", "many"}) {
            const std::string s = std::string("/") + label;
            Row(out, label, "build+serialise", "Build" + s, "MsgpackPack" + s, s);
            Row(out, label, "parse+read+free", "Parse" + s, "MsgpackUnpack" + s, s);
        }
        // Views of one comparison: lookups that walk all records of "small"
        // (in cache) and of "many" (not), and what building "many" costs
        // beyond floor A, spread over the n(n-1)/2 comparisons of its
        // duplicate tests (an upper bound: it also holds the serialising).
        const double n = static_cast<double>(Many().names.size());
        const double small =
            Get("NameComparison/small") / static_cast<double>(Small().names.size());
        const double lookup = Get("NameComparison/many");
        const double beyondA = Get("Build/many") - Get("FloorA/many");
        char line[200];
        snprintf(line, sizeof line,
                 "\none name comparison: %.2f ns in a lookup walk of \"small\", %.2f ns of "
                 "\"many\", at most %.2f ns in the duplicate tests of building \"many\"\n",
                 small, lookup / n, beyondA / (n * (n - 1) / 2));
        out << line;
        Breakdown(out);
    }

  private:
    // What "small" costs beyond floor A, in parts: the name comparisons the
    // design makes (n(n-1)/2 duplicate tests when building; n(n+1)/2 when
    // reading back in the order sent, as each lookup walks to its record),
    // priced as in a lookup walk; the blocks beyond floor A's, priced at
    // floor A's time per block (its copies included); and the rest.
    void Breakdown(std::ostream &out) const {
        const double a = Get("FloorA/small");
        const double n = static_cast<double>(Small().names.size());
        const double comparison = Get("NameComparison/small") / n;
        const auto aBlocks = blocks_.find("FloorA/small");
        if (a <= 0 || comparison <= 0 || aBlocks == blocks_.end()) {
            return;
        }
        const double perBlock = a / aBlocks->second;
        out << "\n| small, beyond A | total | name comparisons | blocks beyond A's | rest |\n"
               "|---|---|---|---|---|\n";
        const struct {
            const char *direction;
            const char *benchmark;
            double comparisons;
        } rows[] = {{"build+serialise", "Build/small", n * (n - 1) / 2},
                    {"parse+read+free", "Parse/small", n * (n + 1) / 2}};
        for (const auto &row : rows) {
            const auto blocks = blocks_.find(row.benchmark);
            if (blocks == blocks_.end()) {
                continue;
            }
            const double beyond = Get(row.benchmark) - a;
            const double extra = blocks->second - aBlocks->second;
            const double compared = row.comparisons * comparison;
            const double allocated = extra * perBlock;
            char line[320];
            snprintf(line, sizeof line,
                     "| %s | %.0f ns, %.2fx A | %.0f x %.2f ns = %.0f ns, %.2fx A | %.0f x %.1f ns "
                     "= %.0f ns, %.2fx A | %.0f ns, %.2fx A |\n",
                     row.direction, beyond, beyond / a, row.comparisons, comparison, compared,
                     compared / a, extra, perBlock, allocated, allocated / a,
                     beyond - compared - allocated, (beyond - compared - allocated) / a);
            out << line;
        }
    }

    // The median of the repetitions when there were several, else the one
    // run's time.
    double Get(const std::string &name) const {
        auto it = median_.find(name);
        if (it != median_.end()) {
            return it->second;
        }
        it = fastest_.find(name);
        return it == fastest_.end() ? 0.0 : it->second;
    }
    std::string Ratio(double a, double b) const {
        if (a <= 0 || b <= 0) {
            return "-";
        }
        char text[32];
        const double r = a / b;
        snprintf(text, sizeof text, r >= 100 ? "%.0fx" : "%.3gx", r);
        return text;
    }
    void Row(std::ostream &out, const char *label, const char *direction, const std::string &ours,
             const std::string &peer, const std::string &suffix) const {
        double t = Get(ours);
        auto blocks = [&](const std::string &n) {
            auto it = blocks_.find(n);
            return it == blocks_.end() ? std::string("-") : std::to_string(std::lround(it->second));
        };
        out << "| " << label << " | " << direction << " | " << Ratio(t, Get("FloorF" + suffix))
            << " | " << Ratio(t, Get("FloorA" + suffix)) << " | " << Ratio(t, Get(peer)) << " | "
            << Ratio(Get(peer), Get("FloorF" + suffix)) << " | " << blocks(ours) << " ("
            << blocks(peer) << ") |\n";
    }

    std::map<std::string, double> median_;
    std::map<std::string, double> fastest_;
    std::map<std::string, double> blocks_;
};

}  // namespace

int main(int argc, char **argv) {
    // Nothing here fails; a level below CRITICAL keeps any message out of the
    // timings all the same.
    g_logWrapper.logLevel = -1;
    RegisterAll();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
