// SPDX-License-Identifier: MIT
// Lines per second of the file sinks against a plain system-call floor and
// two packaged loggers, in seven shapes of threads, processes and rotation.
// Every run's files are audited afterwards: a writer that is fast because
// it loses or tears lines shows it in the table.
//
// Our own flags (the --benchmark_* flags work as usual):
//   --lines=N          lines per run, split evenly over all threads (100000)
//   --writers=a,b      any of floor,tavo,log4cplus,spdlog (all)
//   --shapes=abcdefh   which shapes to run (all)
//   --dir=PATH         where run directories are made ($TMPDIR or /tmp)
//   --keep_files       leave each run's directory behind
//   --strace[=N]       also count system calls per line under strace -f -c,
//                      from runs of N and 6N lines (N = 2000)
//   --memory_lines=N   peak RSS of each writer over N lines, rotating (1000000;
//                      0 skips it)
//   --run=WRITER:SHAPE with --dir: one run into that directory, nothing else
//                      (what the strace pass executes)
#include <benchmark/benchmark.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <latch>
#include <map>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "logfile_check.h"
#include "logfile_floor.h"
#include "logfile_latency.h"
#include "logfile_lockclock.h"
#include "logfile_peers.h"
#include "tavo.h"

namespace {

using tavo::bench::AuditRequest;
using tavo::bench::AuditResult;
using tavo::bench::LatencyHistogram;

constexpr uint64_t kRotateSize = 1u << 20;
// Far beyond what a run writes: the shapes without rotation never reach it.
// (The appender peer falls back to its minimum for larger values.)
constexpr uint64_t kNoRotateSize = uint64_t{1} << 30;
constexpr uint64_t kKept = 10;
constexpr const char kActiveName[] = "run.log";
constexpr unsigned kWorkerSeconds = 600;

struct Target {
    std::string dir;
    std::string path;
    uint64_t maxSize;
    uint64_t keep;
};

struct Writer {
    const char *name;
    bool (*init)(const Target &);
    void (*log)(int id);
    bool setsModes;  // rotated files 0400, the active one 0600
};

bool TavoInit(const Target &t) {
    std::string sec = t.dir + "/security.log";
    std::string op = t.dir + "/operation.log";
    if (VortanInitLog("BENCH", t.path.c_str(), sec.c_str(), op.c_str()) != 0) {
        return false;
    }
    g_maxLogSize = t.maxSize;
    g_maxLogFileNum = t.keep;
    g_logWrapper.runLogFunc = VortanRunFileLog;
    g_logWrapper.secLogFunc = VortanSecFileLog;
    g_logWrapper.opLogFunc = VortanOpFileLog;
    return true;
}

void TavoLog(int id) {
    LogMsg(TAVO_LOG_INFO, TAVO_BENCH_MSG_HEAD "%d" TAVO_BENCH_MSG_TAIL, id);
}

// The lock file sits beside the logs under a name the audit does not claim.
bool AppenderInit(const Target &t) {
    std::string lock = t.dir + "/appender.lock";
    return tavo::bench::RollingAppenderInit(t.path.c_str(), lock.c_str(), t.maxSize, t.keep);
}

bool SinkInit(const Target &t) {
    return tavo::bench::RotatingSinkInit(t.path.c_str(), t.maxSize, t.keep);
}

bool FloorInit(const Target &t) {
    return tavo::bench::FloorInit(t.path.c_str(), t.maxSize, t.keep);
}

const Writer kWriters[] = {
    {"floor", FloorInit, tavo::bench::FloorLog, true},
    {"tavo", TavoInit, TavoLog, true},
    {"log4cplus", AppenderInit, tavo::bench::RollingAppenderLog, false},
    {"spdlog", SinkInit, tavo::bench::RotatingSinkLog, false},
};

struct Shape {
    char key;
    const char *label;
    int procs;
    int threads;
    bool rotate;
};

const Shape kShapes[] = {
    {'a', "a 1 thread", 1, 1, false},          {'b', "b 8 threads", 1, 8, false},
    {'c', "c 4 procs x 2 thr", 4, 2, false},   {'d', "d 1 thread, rotating", 1, 1, true},
    {'e', "e 4x2, rotating", 4, 2, true},      {'f', "f 8 procs x 1 thr", 8, 1, false},
    {'h', "h 16 procs x 2 thr", 16, 2, false},
};

struct Options {
    uint64_t lines = 100000;
    std::string writers = "floor,tavo,log4cplus,spdlog";
    std::string shapes = "abcdefh";
    std::string dir;
    bool keepFiles = false;
    uint64_t straceLines = 0;
    uint64_t memoryLines = 1000000;
    std::string run;
};

Options g_options;

uint64_t NowNs() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec);
}

struct Fd {
    int fd = -1;
    Fd() = default;
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    ~Fd() { Close(); }
    void Close() {
        if (fd >= 0) {
            close(fd);
            fd = -1;
        }
    }
};

struct Pipe {
    Fd read;
    Fd write;
    bool Open() {
        int fds[2];
        if (pipe(fds) != 0) {
            return false;
        }
        read.fd = fds[0];
        write.fd = fds[1];
        return true;
    }
};

bool ReadFull(int fd, void *buf, size_t len) {
    auto *p = static_cast<char *>(buf);
    while (len > 0) {
        ssize_t n = ::read(fd, p, len);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        p += n;
        len -= static_cast<size_t>(n);
    }
    return true;
}

struct Pipes {
    Pipe ready;  // one byte per worker once its writer is set up
    Pipe go;     // closed by the parent: end of file starts every worker at once
    Pipe done;   // each worker's Done, taken before its teardown
};

// What a worker reports when its last line is handed over. Every worker
// writes it to one pipe, so it stays within PIPE_BUF: such writes are whole.
struct Done {
    uint64_t endNs;
    tavo::bench::LockClock lockClock;
    uint64_t cpuNs;            // user and system time of the whole worker process
    LatencyHistogram latency;  // of each line, from the call to its return
};
static_assert(sizeof(Done) <= PIPE_BUF);

uint64_t CpuNs() {
    struct rusage usage = {};
    if (getrusage(RUSAGE_SELF, &usage) != 0) {
        return 0;
    }
    auto ns = [](const struct timeval &tv) {
        return static_cast<uint64_t>(tv.tv_sec) * 1000000000u +
               static_cast<uint64_t>(tv.tv_usec) * 1000u;
    };
    return ns(usage.ru_utime) + ns(usage.ru_stime);
}

// One worker process: sets its writer up, starts its threads on the
// parent's signal, reports when the last line was handed over.
[[noreturn]] void WorkerMain(const Writer &writer, const Target &target, const Shape &shape,
                             int proc, uint64_t perThread, Pipes &pipes) {
    pipes.ready.read.Close();
    pipes.go.write.Close();
    pipes.done.read.Close();
    alarm(kWorkerSeconds);  // a writer that hangs fails its run instead of the whole bench
    if (!writer.init(target)) {
        _exit(2);
    }
    std::latch start(1);
    std::vector<std::thread> threads;
    std::vector<LatencyHistogram> latencies(static_cast<size_t>(shape.threads));
    for (int t = 0; t < shape.threads; ++t) {
        int first = static_cast<int>((static_cast<uint64_t>(proc) * shape.threads + t) * perThread);
        LatencyHistogram *latency = &latencies[static_cast<size_t>(t)];
        threads.emplace_back([&writer, &start, first, perThread, latency] {
            start.wait();
            for (uint64_t i = 0; i < perThread; ++i) {
                const uint64_t called = NowNs();
                writer.log(first + static_cast<int>(i));
                latency->Add(NowNs() - called);
            }
        });
    }
    char byte = 1;
    if (::write(pipes.ready.write.fd, &byte, 1) != 1) {
        _exit(3);
    }
    // Without our copy open, a worker that failed its set-up shows the
    // parent an end of file instead of a wait for a byte that never comes.
    pipes.ready.write.Close();
    (void)ReadFull(pipes.go.read.fd, &byte, 1);  // returns at end of file
    start.count_down();
    for (auto &thread : threads) {
        thread.join();
    }
    Done done{NowNs(), tavo::bench::TakeLockClock(), CpuNs(), {}};
    for (const LatencyHistogram &latency : latencies) {
        done.latency.Merge(latency);
    }
    if (::write(pipes.done.write.fd, &done, sizeof done) != sizeof done) {
        _exit(3);
    }
    _exit(0);
}

struct RunStats {
    bool ok = false;
    double seconds = 0;
    uint64_t ids = 0;
    long maxRssKiB = 0;
    tavo::bench::LockClock lockClock;  // summed over the workers
    uint64_t cpuNs = 0;                // summed over the workers
    LatencyHistogram latency;          // merged over the workers
};

RunStats RunShape(const Writer &writer, const Shape &shape, uint64_t lines,
                  const std::string &dir) {
    RunStats stats;
    Target target{dir, dir + "/" + kActiveName, shape.rotate ? kRotateSize : kNoRotateSize, kKept};
    const int workers = shape.procs * shape.threads;
    const uint64_t perThread = std::max<uint64_t>(1, lines / static_cast<uint64_t>(workers));
    stats.ids = perThread * static_cast<uint64_t>(workers);

    Pipes pipes;
    if (!pipes.ready.Open() || !pipes.go.Open() || !pipes.done.Open()) {
        return stats;
    }
    fflush(stdout);
    std::vector<pid_t> pids;
    for (int proc = 0; proc < shape.procs; ++proc) {
        pid_t pid = fork();
        if (pid == 0) {
            WorkerMain(writer, target, shape, proc, perThread, pipes);
        }
        if (pid > 0) {
            pids.push_back(pid);
        }
    }
    pipes.ready.write.Close();
    pipes.go.read.Close();
    pipes.done.write.Close();

    bool ready = pids.size() == static_cast<size_t>(shape.procs);
    for (size_t i = 0; ready && i < pids.size(); ++i) {
        char byte;
        ready = ReadFull(pipes.ready.read.fd, &byte, 1);
    }
    uint64_t start = NowNs();
    pipes.go.write.Close();
    uint64_t end = start;
    bool finished = ready;
    for (size_t i = 0; finished && i < pids.size(); ++i) {
        Done done;
        finished = ReadFull(pipes.done.read.fd, &done, sizeof done);
        end = std::max(end, done.endNs);
        stats.lockClock.locks += done.lockClock.locks;
        stats.lockClock.waitNs += done.lockClock.waitNs;
        stats.lockClock.holdNs += done.lockClock.holdNs;
        stats.cpuNs += done.cpuNs;
        stats.latency.Merge(done.latency);
    }
    bool exitedClean = true;
    for (pid_t pid : pids) {
        int status = 0;
        struct rusage usage = {};
        if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) ||
            WEXITSTATUS(status) != 0) {
            exitedClean = false;
        }
        stats.maxRssKiB = std::max(stats.maxRssKiB, usage.ru_maxrss);
    }
    stats.ok = ready && finished && exitedClean;
    stats.seconds = static_cast<double>(end - start) / 1e9;
    return stats;
}

std::string MakeRunDir() {
    std::string base = g_options.dir;
    if (base.empty()) {
        const char *tmp = getenv("TMPDIR");
        base = (tmp != nullptr && *tmp != '\0') ? tmp : "/tmp";
    }
    std::string templ = base + "/tavo-logbench-XXXXXX";
    if (mkdtemp(templ.data()) == nullptr) {
        return {};
    }
    return templ;
}

AuditResult Audit(const Writer &writer, const Shape &shape, const std::string &dir, uint64_t ids) {
    AuditRequest request;
    request.dir = dir;
    request.activeName = kActiveName;
    request.ids = ids;
    request.maxFileSize = shape.rotate ? kRotateSize : kNoRotateSize;
    request.checkModes = writer.setsModes;
    return tavo::bench::AuditLogFiles(request);
}

void FinishDir(const std::string &dir) {
    if (g_options.keepFiles) {
        printf("kept %s\n", dir.c_str());
    } else {
        tavo::bench::RemoveRunDir(dir);
    }
}

struct Outcome {
    std::vector<double> nsPerLine;
    // Per line, summed over all threads: inside the blocking lock call, and
    // between a lock and its unlock.
    std::vector<double> waitNsPerLine;
    std::vector<double> holdNsPerLine;
    std::vector<double> locksPerLine;
    std::vector<double> cpuNsPerLine;
    // Of one line's call, per repetition; the max is the worst repetition's.
    std::vector<double> p50Ns;
    std::vector<double> p99Ns;
    double maxNs = 0;
    AuditResult audit;  // the worst of the repetitions
    bool audited = false;
    bool failed = false;
};

std::map<std::string, Outcome> g_outcomes;

uint64_t Damage(const AuditResult &a) {
    return a.lost + a.malformed + a.duplicated + a.outOfRange + a.oversized + a.badModes +
           (a.readError ? 1 : 0);
}

std::string Key(const Writer &writer, const Shape &shape) {
    return std::string(writer.name) + "/" + shape.key;
}

void BM_LogLines(benchmark::State &state, const Writer *writer, const Shape *shape) {
    Outcome &outcome = g_outcomes[Key(*writer, *shape)];
    for (auto _ : state) {
        std::string dir = MakeRunDir();
        if (dir.empty()) {
            state.SkipWithError("no run directory");
            outcome.failed = true;
            return;
        }
        RunStats run = RunShape(*writer, *shape, g_options.lines, dir);
        state.SetIterationTime(run.seconds);
        AuditResult audit = Audit(*writer, *shape, dir, run.ids);
        FinishDir(dir);
        if (!run.ok) {
            state.SkipWithError("a worker failed");
            outcome.failed = true;
            return;
        }
        double nsPerLine = run.seconds * 1e9 / static_cast<double>(run.ids);
        outcome.nsPerLine.push_back(nsPerLine);
        const double ids = static_cast<double>(run.ids);
        outcome.waitNsPerLine.push_back(static_cast<double>(run.lockClock.waitNs) / ids);
        outcome.holdNsPerLine.push_back(static_cast<double>(run.lockClock.holdNs) / ids);
        outcome.locksPerLine.push_back(static_cast<double>(run.lockClock.locks) / ids);
        outcome.cpuNsPerLine.push_back(static_cast<double>(run.cpuNs) / ids);
        outcome.p50Ns.push_back(run.latency.QuantileNs(0.5));
        outcome.p99Ns.push_back(run.latency.QuantileNs(0.99));
        outcome.maxNs = std::max(outcome.maxNs, static_cast<double>(run.latency.maxNs()));
        // A loss in one repetition must not hide behind a clean later one.
        if (!outcome.audited || Damage(audit) > Damage(outcome.audit)) {
            outcome.audit = audit;
            outcome.audited = true;
        }
        state.counters["lines_per_s"] = 1e9 / nsPerLine;
        state.counters["ns_per_line"] = nsPerLine;
        state.counters["lost"] = static_cast<double>(audit.lost);
        state.counters["torn"] = static_cast<double>(audit.malformed);
        state.counters["dup"] = static_cast<double>(audit.duplicated);
    }
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

bool Selected(const Writer &writer) {
    std::string list = "," + g_options.writers + ",";
    return list.find(std::string(",") + writer.name + ",") != std::string::npos;
}

bool Selected(const Shape &shape) {
    return g_options.shapes.find(shape.key) != std::string::npos;
}

// Shape by shape, each writer in table order, as the summary lists them.
template <typename Fn>
void ForEachSelected(Fn fn) {
    for (const Shape &shape : kShapes) {
        for (const Writer &writer : kWriters) {
            if (Selected(shape) && Selected(writer)) {
                fn(writer, shape);
            }
        }
    }
}

const Writer *FindWriter(std::string_view name) {
    for (const Writer &w : kWriters) {
        if (name == w.name) {
            return &w;
        }
    }
    return nullptr;
}

const Shape *FindShape(char key) {
    for (const Shape &s : kShapes) {
        if (s.key == key) {
            return &s;
        }
    }
    return nullptr;
}

// Median time per line of one writer in one shape, or 0 when it did not run.
double MedianNs(const char *writer, const Shape &shape) {
    auto it = g_outcomes.find(std::string(writer) + "/" + shape.key);
    if (it == g_outcomes.end() || it->second.failed || it->second.nsPerLine.empty()) {
        return 0;
    }
    return Median(it->second.nsPerLine);
}

// Median CPU time per line of one writer in one shape, or 0 when it did not run.
double MedianCpuNs(const char *writer, const Shape &shape) {
    auto it = g_outcomes.find(std::string(writer) + "/" + shape.key);
    if (it == g_outcomes.end() || it->second.failed || it->second.cpuNsPerLine.empty()) {
        return 0;
    }
    return Median(it->second.cpuNsPerLine);
}

// The lines per second the library's writer must reach over the lock-file
// appender's, where several threads or processes share the file; 0 where
// no such bound is set (one thread alone is held to the library's previous
// build, run side by side as a separate executable).
double PeerRatioTarget(const Shape &shape) {
    if (shape.procs > 1) {
        return 2.0;
    }
    return shape.threads > 1 ? 2.5 : 0;
}

// The library's writer is held to the floor in every shape, to the
// lock-file appender where several threads or processes share the file (in
// lines per second, and in CPU per line where each process has few threads),
// and to a clean audit everywhere.
void PrintTargets() {
    printf(
        "\nTargets for tavo: time per line <= floor; lines/s >= 2.5x log4cplus with 8 threads "
        "and >= 2.0x with several processes; CPU per line <= log4cplus where processes have "
        "at most 2 threads and no rotation; audit clean\n");
    if (!g_outcomes.empty() && g_outcomes.begin()->second.nsPerLine.size() < 5) {
        // Run-to-run spread on a shared machine is easily 10-15%; a verdict
        // on one run is a hint, not a measurement.
        printf(
            "(few repetitions: rerun with --benchmark_repetitions=7 "
            "--benchmark_enable_random_interleaving=true before believing a verdict)\n");
    }
    for (const Shape &shape : kShapes) {
        double tavo = MedianNs("tavo", shape);
        if (tavo == 0) {
            continue;
        }
        double floorNs = MedianNs("floor", shape);
        double peer = MedianNs("log4cplus", shape);
        std::string verdict;
        char item[96];
        if (floorNs > 0) {
            snprintf(item, sizeof item, " floor %.2fx %s;", tavo / floorNs,
                     tavo <= floorNs ? "met" : "MISSED");
            verdict += item;
        }
        const double target = PeerRatioTarget(shape);
        if (target > 0 && peer > 0) {
            snprintf(item, sizeof item, " lines/s vs log4cplus %.2fx (>= %.1fx) %s;", peer / tavo,
                     target, peer / tavo >= target ? "met" : "MISSED");
            verdict += item;
        }
        const double cpu = MedianCpuNs("tavo", shape);
        const double peerCpu = MedianCpuNs("log4cplus", shape);
        if (shape.procs > 1 && shape.threads <= 2 && !shape.rotate && cpu > 0 && peerCpu > 0) {
            snprintf(item, sizeof item, " CPU/line vs log4cplus %.2fx %s;", cpu / peerCpu,
                     cpu <= peerCpu ? "met" : "MISSED");
            verdict += item;
        }
        bool clean = g_outcomes["tavo/" + std::string(1, shape.key)].audit.Clean();
        verdict += clean ? " audit clean" : " audit NOT CLEAN";
        printf("%-22s%s\n", shape.label, verdict.c_str());
    }
}

// Where a shared file's time goes: the lock serialises the holders, so in
// the multi-process shapes the hold per line bounds the lines per second.
void PrintLockSplit() {
    printf(
        "\nRecord lock per line (median; summed over threads, so wait can exceed the time "
        "per line): time in the lock call, time held from lock to unlock; lines written per "
        "lock taken; CPU time (user + system) of the writing processes per line; latency of "
        "one line's call, p50 and p99 the medians of the repetitions', max the worst, in µs\n");
    printf("%-22s %-10s %10s %10s %10s %8s %10s %10s %8s %8s %9s\n", "shape", "writer", "ns/line",
           "wait_ns", "hold_ns", "locks", "lines/lock", "cpu_ns", "p50_us", "p99_us", "max_us");
    for (const Shape &shape : kShapes) {
        for (const Writer &writer : kWriters) {
            auto it = g_outcomes.find(Key(writer, shape));
            if (it == g_outcomes.end() || it->second.failed || it->second.nsPerLine.empty() ||
                Median(it->second.locksPerLine) == 0) {
                continue;
            }
            const Outcome &o = it->second;
            const double locks = Median(o.locksPerLine);
            printf("%-22s %-10s %10.0f %10.0f %10.0f %8.2f %10.2f %10.0f %8.1f %8.1f %9.0f\n",
                   shape.label, writer.name, Median(o.nsPerLine), Median(o.waitNsPerLine),
                   Median(o.holdNsPerLine), locks, 1 / locks, Median(o.cpuNsPerLine),
                   Median(o.p50Ns) / 1e3, Median(o.p99Ns) / 1e3, o.maxNs / 1e3);
        }
    }
}

void PrintSummary() {
    printf(
        "\nLog file writers, %llu lines per run; x floor is time per line over the floor's "
        "(median of repetitions; audit columns: the worst repetition)\n",
        static_cast<unsigned long long>(g_options.lines));
    printf("%-22s %-10s %12s %9s %8s %8s %7s %6s %6s %6s\n", "shape", "writer", "lines/s",
           "ns/line", "x floor", "lost", "torn", "dup", "big", "modes");
    for (const Shape &shape : kShapes) {
        double floorNs = MedianNs("floor", shape);
        for (const Writer &writer : kWriters) {
            auto it = g_outcomes.find(Key(writer, shape));
            if (it == g_outcomes.end()) {
                continue;
            }
            const Outcome &o = it->second;
            if (o.failed || o.nsPerLine.empty()) {
                printf("%-22s %-10s %12s\n", shape.label, writer.name, "FAILED");
                continue;
            }
            double ns = Median(o.nsPerLine);
            char ratio[16] = "-";
            if (floorNs > 0) {
                snprintf(ratio, sizeof ratio, "%.2f", ns / floorNs);
            }
            const AuditResult &a = o.audit;
            printf("%-22s %-10s %12.0f %9.0f %8s %8llu %7llu %6llu %6llu %6llu%s\n", shape.label,
                   writer.name, 1e9 / ns, ns, ratio, static_cast<unsigned long long>(a.lost),
                   static_cast<unsigned long long>(a.malformed + a.outOfRange),
                   static_cast<unsigned long long>(a.duplicated),
                   static_cast<unsigned long long>(a.oversized),
                   static_cast<unsigned long long>(a.badModes),
                   a.readError ? "  (unreadable file)" : "");
        }
    }
    PrintTargets();
    PrintLockSplit();
}

// ---------------------------------------------------------------- strace

// strace -c -U calls,name: "<calls> <name>" rows between dashed rules.
std::map<std::string, double> ParseStraceCounts(const std::string &file) {
    std::map<std::string, double> counts;
    FILE *f = fopen(file.c_str(), "r");
    if (f == nullptr) {
        return counts;
    }
    char line[256];
    while (fgets(line, sizeof line, f) != nullptr) {
        unsigned long long calls;
        char name[64];
        // Anything else, such as strace's note on a call cut short by a
        // thread's exit, is not a row.
        if (sscanf(line, "%llu %63s", &calls, name) == 2 && strcmp(name, "total") != 0 &&
            strspn(name, "abcdefghijklmnopqrstuvwxyz0123456789_") == strlen(name)) {
            counts[name] = static_cast<double>(calls);
        }
    }
    fclose(f);
    return counts;
}

std::string SelfPath() {
    char buf[4096];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) {
        return {};
    }
    buf[n] = '\0';
    return buf;
}

// One run in a freshly executed copy of this program (--run), optionally
// under strace -f -c writing to straceOut. A fresh image keeps the parent's
// heap out of the peak RSS and its own calls out of the counts.
bool FreshRun(const Writer &writer, const Shape &shape, uint64_t lines, const std::string &dir,
              const std::string &straceOut, RunStats &stats) {
    std::string self = SelfPath();
    std::string run = std::string("--run=") + writer.name + ":" + shape.key;
    std::string linesArg = "--lines=" + std::to_string(lines);
    std::string dirArg = "--dir=" + dir;
    std::vector<const char *> args;
    if (!straceOut.empty()) {
        args = {"strace", "-f", "-c", "-U", "calls,name", "-o", straceOut.c_str()};
    }
    for (const std::string *arg : {&self, &run, &linesArg, &dirArg}) {
        args.push_back(arg->c_str());
    }
    args.push_back(nullptr);
    Pipe output;
    if (!output.Open()) {
        return false;
    }
    fflush(stdout);
    pid_t pid = fork();
    if (pid == 0) {
        dup2(output.write.fd, STDOUT_FILENO);
        execvp(args[0], const_cast<char *const *>(args.data()));
        _exit(127);
    }
    output.write.Close();
    std::string text;
    char buf[512];
    ssize_t n;
    while ((n = read(output.read.fd, buf, sizeof buf)) > 0) {
        text.append(buf, static_cast<size_t>(n));
    }
    int status = 0;
    bool ok =
        pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    unsigned long long ids = 0;
    size_t at = text.rfind("ids=");
    ok = ok && at != std::string::npos &&
         sscanf(text.c_str() + at, "ids=%llu seconds=%lf maxrss_KiB=%ld", &ids, &stats.seconds,
                &stats.maxRssKiB) == 3;
    stats.ids = ids;
    stats.ok = ok;
    return ok;
}

// Runs one shape under strace -f -c; the counts, or empty when strace or
// the run failed.
std::map<std::string, double> TracedRun(const Writer &writer, const Shape &shape, uint64_t lines,
                                        AuditResult &audit, uint64_t &ids) {
    std::string dir = MakeRunDir();
    if (dir.empty()) {
        return {};
    }
    std::string out = dir + ".strace";
    RunStats stats;
    std::map<std::string, double> counts;
    if (FreshRun(writer, shape, lines, dir, out, stats)) {
        counts = ParseStraceCounts(out);
        ids = stats.ids;
        audit = Audit(writer, shape, dir, ids);
    }
    unlink(out.c_str());
    FinishDir(dir);
    return counts;
}

void PrintStraceCounts() {
    const uint64_t small = g_options.straceLines;
    const uint64_t large = small * 6;
    printf(
        "\nSystem calls per line (strace -f -c, runs of %llu and %llu lines, difference "
        "over the extra lines; stat, lstat and fstat all show as newfstatat)\n",
        static_cast<unsigned long long>(small), static_cast<unsigned long long>(large));
    ForEachSelected([small, large](const Writer &writer, const Shape &shape) {
        AuditResult audit;
        uint64_t idsSmall = 0;
        uint64_t idsLarge = 0;
        auto few = TracedRun(writer, shape, small, audit, idsSmall);
        auto many = TracedRun(writer, shape, large, audit, idsLarge);
        if (few.empty() || many.empty() || idsLarge <= idsSmall) {
            printf("%-22s %-10s strace run failed\n", shape.label, writer.name);
            return;
        }
        double extra = static_cast<double>(idsLarge - idsSmall);
        double total = 0;
        std::string detail;
        for (const auto &[name, calls] : many) {
            auto it = few.find(name);
            double perLine = (calls - (it == few.end() ? 0 : it->second)) / extra;
            if (perLine < 0.005) {
                continue;
            }
            total += perLine;
            char item[96];
            snprintf(item, sizeof item, " %s %.2f", name.c_str(), perLine);
            detail += item;
        }
        printf("%-22s %-10s %6.2f :%s%s\n", shape.label, writer.name, total, detail.c_str(),
               audit.Clean() ? "" : "  (audit of the traced run not clean)");
    });
}

// ---------------------------------------------------------------- memory

void PrintMemory() {
    const Shape &shape = *FindShape('d');
    const uint64_t lines = g_options.memoryLines;
    const uint64_t few = std::max<uint64_t>(1, lines / 100);
    printf("\nPeak memory (max RSS of the writing process), shape d, %llu lines against %llu\n",
           static_cast<unsigned long long>(lines), static_cast<unsigned long long>(few));
    printf("%-10s %14s %14s %10s %10s %8s\n", "writer", "RSS_KiB_few", "RSS_KiB_all", "delta",
           "seconds", "torn");
    for (const Writer &writer : kWriters) {
        if (!Selected(writer)) {
            continue;
        }
        long rss[2] = {0, 0};
        double seconds = 0;
        uint64_t torn = 0;
        bool ok = true;
        const uint64_t counts[2] = {few, lines};
        for (int i = 0; i < 2 && ok; ++i) {
            std::string dir = MakeRunDir();
            RunStats run;
            ok = FreshRun(writer, shape, counts[i], dir, "", run);
            rss[i] = run.maxRssKiB;
            if (i == 1) {
                seconds = run.seconds;
                // Retention deletes the oldest lines here by design; only
                // the shape of what is left is audited.
                torn = Audit(writer, shape, dir, run.ids).malformed;
            }
            FinishDir(dir);
        }
        if (!ok) {
            printf("%-10s failed\n", writer.name);
            continue;
        }
        printf("%-10s %14ld %14ld %10ld %10.2f %8llu\n", writer.name, rss[0], rss[1],
               rss[1] - rss[0], seconds, static_cast<unsigned long long>(torn));
    }
}

// ---------------------------------------------------------------- flags

bool TakeFlag(std::string_view arg, std::string_view name, std::string &value) {
    if (arg.substr(0, name.size()) != name) {
        return false;
    }
    arg.remove_prefix(name.size());
    if (arg.empty()) {
        value.clear();
        return true;
    }
    if (arg[0] != '=') {
        return false;
    }
    value = std::string(arg.substr(1));
    return true;
}

uint64_t Number(const std::string &text, uint64_t fallback) {
    char *end = nullptr;
    errno = 0;
    unsigned long long v = strtoull(text.c_str(), &end, 10);
    return (errno != 0 || end == text.c_str() || *end != '\0') ? fallback : v;
}

// Removes our flags from argv and leaves the rest to the benchmark library.
void ParseOptions(int &argc, char **argv) {
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        std::string value;
        std::string_view arg = argv[i];
        if (TakeFlag(arg, "--lines", value)) {
            g_options.lines = Number(value, g_options.lines);
        } else if (TakeFlag(arg, "--writers", value)) {
            g_options.writers = value;
        } else if (TakeFlag(arg, "--shapes", value)) {
            g_options.shapes = value;
        } else if (TakeFlag(arg, "--dir", value)) {
            g_options.dir = value;
        } else if (TakeFlag(arg, "--keep_files", value)) {
            g_options.keepFiles = true;
        } else if (TakeFlag(arg, "--strace", value)) {
            g_options.straceLines = value.empty() ? 2000 : Number(value, 2000);
        } else if (TakeFlag(arg, "--memory_lines", value)) {
            g_options.memoryLines = Number(value, g_options.memoryLines);
        } else if (TakeFlag(arg, "--run", value)) {
            g_options.run = value;
        } else {
            argv[kept++] = argv[i];
        }
    }
    argc = kept;
}

// --run=WRITER:SHAPE: exactly one run into --dir, for strace to count.
int RunOne() {
    size_t colon = g_options.run.find(':');
    const Writer *writer =
        colon == std::string::npos ? nullptr : FindWriter(g_options.run.substr(0, colon));
    const Shape *shape =
        colon + 2 == g_options.run.size() ? FindShape(g_options.run.back()) : nullptr;
    if (writer == nullptr || shape == nullptr || g_options.dir.empty()) {
        fprintf(stderr, "--run wants WRITER:SHAPE and --dir\n");
        return 2;
    }
    RunStats run = RunShape(*writer, *shape, g_options.lines, g_options.dir);
    printf("%s ids=%llu seconds=%.6f maxrss_KiB=%ld\n", g_options.run.c_str(),
           static_cast<unsigned long long>(run.ids), run.seconds, run.maxRssKiB);
    return run.ok ? 0 : 1;
}

}  // namespace

int main(int argc, char **argv) {
    ParseOptions(argc, argv);
    if (!g_options.run.empty()) {
        return RunOne();
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    ForEachSelected([](const Writer &writer, const Shape &shape) {
        std::string name = std::string("logfile/") + writer.name + "/" + shape.key;
        benchmark::RegisterBenchmark(name.c_str(), BM_LogLines, &writer, &shape)
            ->Iterations(1)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
    });
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    PrintSummary();
    if (g_options.straceLines > 0) {
        PrintStraceCounts();
    }
    if (g_options.memoryLines > 0) {
        PrintMemory();
    }
    return 0;
}
