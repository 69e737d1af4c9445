// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>
#include <pwd.h>
#include <string.h>
#include <unistd.h>
#include <utmp.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "log/log_internal.h"
#include "support/child.h"
#include "support/fault.h"
#include "support/identity.h"
#include "support/named_row.h"
#include "support/tempdir.h"
#include "tavo.h"

namespace {

using tavo::test::PrintTo;

using namespace tavo::test;

// Checks the operator identity that operation log lines carry, by filling it under faked user,
// terminal and login-record lookups and comparing the exact text. The identity belongs to the
// process and is filled once, so the cases run in a child whose exit status and, in many tests,
// console output the parent then checks. Two parameterised suites feed tables of lookups through
// ExpectIdentity, which installs the fakes before InitOpLogId runs. The later tests mostly share
// AsAlice, which sets up one fixed login, and cover the moment of the fill, its single run and
// concurrent first use.
const std::string kTerminal = "/dev/pts/3";
const std::string kHost = "192.0.2.15";
const std::string kUserWarning = "Warn: Failed to set user name.\n";
const std::string kFormatWarning = "Warn: Failed to format operation log id.\n";
// The whole text falls back to this when the finished identity would be too long. Its uid reads
// UnKnown, whereas a missing user alone gives uid 0 and leaves the other parts intact.
const std::string kFallback = "[UnKnown(UnKnown)@UnKnown@UnKnown] ";

// NullName is a passwd entry whose name pointer is null, NoEntry no entry at all; both are
// expected to show UnKnown with uid 0.
enum class User { Entry, NullName, NoEntry };

// What the fill sees: passwd entry, terminal (empty: standard input is no
// terminal) and login records.
struct Setup {
    User user = User::Entry;
    std::string userName = "alice";
    uid_t uid = 1000;
    std::string terminal = kTerminal;
    std::vector<struct utmp> records = {};
    // Run as user 65534, so that a uid of 0 in the identity cannot come from
    // the real user id of a test run as root.
    bool asNobody = false;
};

// A USER_PROCESS record is the kind the scan accepts. line is the terminal without its /dev/
// prefix, and an empty host makes the record a local login, which the scan passes over.
struct utmp Remote(const std::string &line, const std::string &host) {
    return LoginRecord(USER_PROCESS, line, host);
}

std::string Id(const std::string &user, const std::string &uid, const std::string &host,
               const std::string &terminal) {
    return "[" + user + "(" + uid + ")@" + host + "@" + terminal + "] ";
}

// Fills the identity in a child from setup and checks the text; scans, when
// not -1, is how many login records the fill may read.
void ExpectIdentity(const Setup &setup, const std::string &expectId, const std::string &expectOut,
                    int scans) {
    // A child is needed because the process keeps its first identity: a second case in the same
    // process would read the text of the first.
    ChildResult r = RunInChild([&] {
        FaultScope faults;
        if (setup.asNobody) {
            DropPrivileges();
        }
        TempDir dir;
        switch (setup.user) {
            case User::Entry:
                FakeUser(setup.userName.c_str(), setup.uid);
                break;
            case User::NullName:
                FakeUser(nullptr, setup.uid);
                break;
            case User::NoEntry:
                FakeNoUser();
                break;
        }
        if (setup.terminal.empty()) {
            FakeNoTerminal();
        } else {
            FakeTerminal(setup.terminal);
        }
        UseLoginRecords(dir / "utmp", setup.records);
        CountCalls(Call::Getutent);
        InitOpLogId();
        if (scans >= 0) {
            EXPECT_EQ(CallCount(Call::Getutent), scans);
        }
        const char *id = GetOpLogId();
        ASSERT_NE(id, nullptr);
        EXPECT_EQ(std::string(id), expectId);
        EXPECT_LE(strlen(id), 127u);
    });
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, expectOut);
}

// ---------------------------------------------------------------- user, terminal, length

struct PieceCase {
    const char *name;
    Setup setup;
    std::string expectId;
    std::string expectOut = "";  // warnings printed while filling
    int scans = -1;
};

class OpLogIdPieces : public ::testing::TestWithParam<PieceCase> {};

TEST_P(OpLogIdPieces, ReplacesWhatCannotBeFound) {
    const PieceCase &c = GetParam();
    ExpectIdentity(c.setup, c.expectId, c.expectOut, c.scans);
}

// 63 characters is the longest name kept. With one more the name turns into UnKnown and a warning
// is printed, while the uid stays in the text.
const std::string kUser63(63, 'u');
const std::string kUser64(64, 'u');
const std::string kHost63(63, 'h');
// A terminal whose name fills the 64-byte field exactly, and one that needs a
// byte more.
const std::string kTerminal63 = "/dev/" + std::string(58, 'p');
// 5 characters of /dev/ and 59 of p make 64, which with the NUL needs 65 bytes. Such a terminal
// counts as not found, without a warning.
const std::string kTerminal64 = "/dev/" + std::string(59, 'p');
const std::vector<struct utmp> kAtPts3 = {Remote("pts/3", kHost)};

// Lengths add up as follows: 7 characters of punctuation, 4 of uid and 10 of terminal give 21, so
// names of 53 and 53 reach 127 and still fit, while 54 and 53 reach 128 and fall back. The uid
// 4294967294 is 2^32 - 2 and prints as a signed 32-bit -2. For the 63-character terminal the
// record holds 31 characters, the most ut_line takes with a NUL, and matches as the leading part
// of the name.
INSTANTIATE_TEST_SUITE_P(
    Cases, OpLogIdPieces,
    ::testing::Values(
        PieceCase{"RemoteLogin", {.records = kAtPts3}, Id("alice", "1000", kHost, kTerminal)},
        PieceCase{"NoPasswdEntry",
                  {.user = User::NoEntry, .records = kAtPts3, .asNobody = true},
                  Id("UnKnown", "0", kHost, kTerminal)},
        // The uid of an entry without a name is not trusted either.
        PieceCase{"EntryWithoutName",
                  {.user = User::NullName, .uid = 1234, .asNobody = true},
                  Id("UnKnown", "0", "UnKnown", kTerminal)},
        PieceCase{"UserName63Characters",
                  {.userName = kUser63},
                  Id(kUser63, "1000", "UnKnown", kTerminal)},
        PieceCase{"UserName64Characters",
                  {.userName = kUser64},
                  Id("UnKnown", "1000", "UnKnown", kTerminal),
                  kUserWarning},
        PieceCase{"UidPrintedSigned",
                  {.userName = "svc", .uid = 4294967294u},
                  Id("svc", "-2", "UnKnown", kTerminal)},
        PieceCase{"NoTerminalSkipsLoginRecords",
                  {.terminal = "", .records = kAtPts3},
                  Id("alice", "1000", "UnKnown", "UnKnown"),
                  "",
                  0},
        PieceCase{"TerminalNameFillsField",
                  {.terminal = kTerminal63, .records = {Remote(std::string(31, 'p'), kHost)}},
                  Id("alice", "1000", kHost, kTerminal63)},
        PieceCase{"TerminalNameTooLongForField",
                  {.terminal = kTerminal64, .records = {Remote(std::string(31, 'p'), kHost)}},
                  Id("alice", "1000", "UnKnown", "UnKnown"),
                  "",
                  0},
        // 21 characters of brackets, uid and terminal around user and host.
        PieceCase{
            "Identity127Characters",
            {.userName = std::string(53, 'u'), .records = {Remote("pts/3", std::string(53, 'h'))}},
            Id(std::string(53, 'u'), "1000", std::string(53, 'h'), kTerminal)},
        PieceCase{
            "Identity128CharactersFallsBack",
            {.userName = std::string(54, 'u'), .records = {Remote("pts/3", std::string(53, 'h'))}},
            kFallback,
            kFormatWarning},
        PieceCase{"LongestPiecesFallBack",
                  {.userName = kUser63,
                   .terminal = kTerminal63,
                   .records = {Remote(std::string(31, 'p'), kHost63)}},
                  kFallback,
                  kFormatWarning}),
    tavo::test::RowName());

// ---------------------------------------------------------------- login-record scan

struct HostCase {
    const char *name;
    std::string terminal;
    std::vector<struct utmp> records = {};
    std::string host;  // expected in the identity of alice on terminal
    int scans = -1;
};

class OpLogIdHost : public ::testing::TestWithParam<HostCase> {};

TEST_P(OpLogIdHost, TakesFirstUsableRecordOfTerminal) {
    const HostCase &c = GetParam();
    ExpectIdentity({.terminal = c.terminal, .records = c.records},
                   Id("alice", "1000", c.host, c.terminal), "", c.scans);
}

// Places last behind the given number of records that belong to another terminal: 1023 strangers
// make it record 1024, 1024 make it record 1025.
std::vector<struct utmp> AfterStrangers(size_t strangers, const struct utmp &last) {
    std::vector<struct utmp> records(strangers, Remote("pts/9", "198.51.100.9"));
    records.push_back(last);
    return records;
}

// A line name that fills ut_line with no NUL, and a terminal it would match
// if the missing NUL went unnoticed.
const std::string kLine32 = "pts/3" + std::string(27, 'x');

// A record is used when it is a USER_PROCESS entry, its line is non-empty, NUL-terminated and a
// leading part of the terminal name, and its host is non-empty and at most 63 characters. Other
// records are passed over and the scan goes on, so a later good one still supplies the host. The
// scan reads at most 1024 records: with 1023 strangers the match is the last one read, with 1024
// it is not reached and the host stays UnKnown.
INSTANTIATE_TEST_SUITE_P(
    Records, OpLogIdHost,
    ::testing::Values(
        HostCase{"NoLoginRecords", kTerminal, {}, "UnKnown"},
        HostCase{"LocalLoginSkipped", kTerminal, {Remote("pts/3", "")}, "UnKnown"},
        HostCase{"LocalLoginThenRemote",
                 kTerminal,
                 {Remote("pts/3", ""), Remote("pts/3", kHost)},
                 kHost},
        HostCase{"OnlyUserProcessRecordsCount",
                 kTerminal,
                 {LoginRecord(LOGIN_PROCESS, "pts/3", "198.51.100.1"),
                  LoginRecord(DEAD_PROCESS, "pts/3", "198.51.100.2"),
                  LoginRecord(INIT_PROCESS, "pts/3", "198.51.100.3")},
                 "UnKnown"},
        HostCase{"OtherTerminalSkipped",
                 kTerminal,
                 {Remote("pts/4", "198.51.100.1"), Remote("pts/3", kHost)},
                 kHost},
        HostCase{"LeadingPartOfTerminalMatches",
                 "/dev/pts/12",
                 {Remote("pts/1", "198.51.100.1"), Remote("pts/12", kHost)},
                 "198.51.100.1"},
        HostCase{
            "LongerLineDoesNotMatch", "/dev/pts/1", {Remote("pts/12", "198.51.100.1")}, "UnKnown"},
        HostCase{"EmptyLineSkipped", kTerminal, {Remote("", "198.51.100.1")}, "UnKnown"},
        HostCase{"UnterminatedLineSkipped",
                 "/dev/" + kLine32,
                 {Remote(kLine32, "198.51.100.1")},
                 "UnKnown"},
        HostCase{"Host63Characters", kTerminal, {Remote("pts/3", kHost63)}, kHost63},
        HostCase{"Host64CharactersSkipped",
                 kTerminal,
                 {Remote("pts/3", std::string(64, 'h')), Remote("pts/3", kHost)},
                 kHost},
        HostCase{"UnterminatedHostSkipped",
                 kTerminal,
                 {Remote("pts/3", std::string(256, 'h'))},
                 "UnKnown"},
        HostCase{"FirstMatchWins",
                 kTerminal,
                 {Remote("pts/3", kHost), Remote("pts/3", "198.51.100.1")},
                 kHost},
        HostCase{"MatchIsRecord1024", kTerminal, AfterStrangers(1023, Remote("pts/3", kHost)),
                 kHost, 1024},
        HostCase{"MatchIsRecord1025", kTerminal, AfterStrangers(1024, Remote("pts/3", kHost)),
                 "UnKnown", 1024}),
    tavo::test::RowName());

// ---------------------------------------------------------------- lifecycle

// Runs body in a child with alice on /dev/pts/3 logged in from kHost.
ChildResult AsAlice(const std::function<void()> &body) {
    return RunInChild([&] {
        FaultScope faults;
        TempDir dir;
        FakeUser("alice", 1000);
        FakeTerminal(kTerminal);
        // The first record matches, so a scan stops there; the second, on another terminal, lets a
        // test tell whether later reading resumes at the start or after the match.
        UseLoginRecords(dir / "utmp", {Remote("pts/3", kHost), Remote("pts/4", "198.51.100.4")});
        body();
    });
}

const std::string kAlice = Id("alice", "1000", kHost, kTerminal);

TEST(OpLogId, IsFilledOnFirstUseAndNeverChangesAfter) {
    ChildResult r = AsAlice([] {
        EXPECT_EQ(g_opLogId[0], '\0');
        EXPECT_STREQ(tavo::FilledOpLogId(), "");
        EXPECT_EQ(GetOpLogId(), kAlice);
        EXPECT_EQ(tavo::FilledOpLogId(), kAlice);
        // Another user and terminal later on do not change the text.
        FakeUser("mallory", 0);
        FakeNoTerminal();
        InitOpLogId();
        EXPECT_EQ(GetOpLogId(), kAlice);
        EXPECT_EQ(tavo::FilledOpLogId(), kAlice);
    });
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, "");
}

TEST(OpLogId, FileWriterViewDoesNotFill) {
    ChildResult r = AsAlice([] {
        CountCalls(Call::Getpwuid);
        EXPECT_STREQ(tavo::FilledOpLogId(), "");
        EXPECT_EQ(CallCount(Call::Getpwuid), 0);
        EXPECT_EQ(g_opLogId[0], '\0');
    });
    ASSERT_EQ(r.status, 0) << r.out;
}

// InitOpLogId and GetOpLogId share one fill, so three calls through both entry points make one
// lookup of the user and one of the terminal.
TEST(OpLogId, FillsOnlyOnce) {
    ChildResult r = AsAlice([] {
        CountCalls(Call::Getpwuid);
        CountCalls(Call::Ttyname);
        InitOpLogId();
        InitOpLogId();
        (void)GetOpLogId();
        EXPECT_EQ(CallCount(Call::Getpwuid), 1);
        EXPECT_EQ(CallCount(Call::Ttyname), 1);
    });
    ASSERT_EQ(r.status, 0) << r.out;
}

// The scan closes the login records, so the next reader of them starts at the
// first record rather than where the scan stopped.
TEST(OpLogId, ClosesLoginRecordsAfterScan) {
    ChildResult r = AsAlice([] {
        InitOpLogId();
        // The scan stopped at the pts/3 record. Without the close getutent would go on from there
        // and return pts/4.
        const struct utmp *first = getutent();
        ASSERT_NE(first, nullptr);
        EXPECT_STREQ(first->ut_line, "pts/3");
        endutent();
    });
    ASSERT_EQ(r.status, 0) << r.out;
}

// No fakes are installed, so the parts depend on the machine and just the frame and the uid can be
// checked. The fallback text would fail too, since it shows (UnKnown) where a number is looked
// for.
TEST(OpLogId, RealLookupsGiveABracketedText) {
    ChildResult r = RunInChild([] {
        DropPrivileges();
        std::string id = GetOpLogId();
        ASSERT_GE(id.size(), 2u);
        EXPECT_EQ(id.front(), '[');
        EXPECT_EQ(id.substr(id.size() - 2), "] ");
        // Without a passwd entry for 65534 the identity shows uid 0.
        const char *uid = getpwuid(65534) != nullptr ? "(65534)@" : "(0)@";
        EXPECT_NE(id.find(uid), std::string::npos) << id;
    });
    ASSERT_EQ(r.status, 0) << r.out;
}

TEST(OpLogId, ConsoleOperationLineFillsIdentity) {
    ChildResult r = AsAlice([] {
        OpLogMsg(TAVO_LOG_WARN, "Entry %s", "deleted");
        EXPECT_EQ(tavo::FilledOpLogId(), kAlice);
    });
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, "[VORTAN] [WARN] " + kAlice + "[Entry deleted]\n");
}

// The first fill is slowed down so that the other threads arrive while it is
// under way; none of them may see a partial identity.
struct passwd *(*g_realFake)(uid_t) = nullptr;
struct passwd *SlowEntry(uid_t uid) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return g_realFake(uid);
}

TEST(OpLogIdThread, ConcurrentFirstUseSeesWholeIdentity) {
    constexpr int kGetters = 8;
    constexpr int kLoggers = 4;
    constexpr int kWatchers = 4;
    ChildResult r = AsAlice([] {
        // Saved first: once SlowEntry is installed, g_fakeGetpwuid no longer leads to alice's
        // entry, and forwarding to it would recurse.
        g_realFake = g_fakeGetpwuid;
        g_fakeGetpwuid = SlowEntry;
        CountCalls(Call::Getpwuid);
        std::atomic<int> ready{0};
        std::atomic<bool> go{false};
        std::atomic<bool> filled{false};
        std::mutex seenLock;
        std::vector<std::string> seen;
        std::vector<std::string> torn;
        // A thread reports in and spins until go is set, which makes the first calls overlap
        // instead of following the order of thread creation.
        auto wait = [&] {
            ready.fetch_add(1);
            while (!go.load()) {
            }
        };
        std::vector<std::thread> threads;
        for (int i = 0; i < kGetters; ++i) {
            threads.emplace_back([&, i] {
                wait();
                // Even getters enter through InitOpLogId, odd ones go straight to GetOpLogId, so
                // both race for the same fill.
                if (i % 2 == 0) {
                    InitOpLogId();
                }
                std::string id = GetOpLogId();
                std::lock_guard<std::mutex> guard(seenLock);
                seen.push_back(id);
            });
        }
        for (int i = 0; i < kLoggers; ++i) {
            threads.emplace_back([&, i] {
                wait();
                OpLogMsg(TAVO_LOG_INFO, "line %d", i);
            });
        }
        // The file writer's view: empty until the fill is complete, then whole.
        for (int i = 0; i < kWatchers; ++i) {
            threads.emplace_back([&] {
                wait();
                // filled is the way out for a watcher that has not yet seen the full text; without
                // it a broken fill would hang the test.
                while (!filled.load()) {
                    std::string id = tavo::FilledOpLogId();
                    if (!id.empty() && id != kAlice) {
                        std::lock_guard<std::mutex> guard(seenLock);
                        torn.push_back(id);
                    }
                    if (id == kAlice) {
                        break;
                    }
                }
            });
        }
        while (ready.load() != kGetters + kLoggers + kWatchers) {
        }
        go.store(true);
        // The threads were added in the order getters, loggers, watchers, so indexes 0 to 11 are
        // joined here. After that filled is set, and the watchers, 12 to 15, can be joined.
        for (int i = 0; i < kGetters + kLoggers; ++i) {
            threads[i].join();
        }
        filled.store(true);
        for (size_t i = kGetters + kLoggers; i < threads.size(); ++i) {
            threads[i].join();
        }
        EXPECT_EQ(CallCount(Call::Getpwuid), 1);
        // torn.front() is evaluated just when the check fails, so it is not called on an empty
        // vector. No lock is needed after the joins.
        EXPECT_TRUE(torn.empty()) << torn.front();
        ASSERT_EQ(seen.size(), static_cast<size_t>(kGetters));
        for (const std::string &id : seen) {
            EXPECT_EQ(id, kAlice);
        }
    });
    ASSERT_EQ(r.status, 0) << r.out;
    std::istringstream lines(r.out);
    std::string line;
    int count = 0;
    // Line order depends on the threads, so a line is checked for its prefix alone; rfind with
    // position 0 acts as starts-with. Mixed or lost lines show up here or in the count.
    while (std::getline(lines, line)) {
        EXPECT_EQ(line.rfind("[VORTAN] [INFO] " + kAlice + "[line ", 0), 0u) << line;
        ++count;
    }
    EXPECT_EQ(count, kLoggers);
}

}  // namespace
