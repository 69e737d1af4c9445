// SPDX-License-Identifier: MIT
#include "support/identity.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>

#include "support/fault.h"

namespace tavo::test {

namespace {

// Gives the code under test a made-up user, terminal and set of login records by pointing the
// fault layer's hooks at small fakes and the utmp reader at a file of crafted records. The fakes
// answer from the variables below, so a setter fills those before it installs its hook, and a
// later call replaces the earlier identity. The user and terminal hooks stay in place until
// ClearFaults removes them.
std::string g_userName;
bool g_userNameNull = false;
struct passwd g_entry;
std::string g_terminal;

struct passwd *FakeEntry(uid_t) {
    // Set afresh at each call, since a new assignment to g_userName may move its characters.
    g_entry.pw_name = g_userNameNull ? nullptr : g_userName.data();
    return &g_entry;
}

struct passwd *NoEntry(uid_t) {
    // A null result with errno 0 is how getpwuid tells "no such user" from a failed lookup.
    errno = 0;
    return nullptr;
}

int FakeTtyname(int, char *buf, size_t len) {
    if (g_terminal.size() >= len) {
        return ERANGE;
    }
    memcpy(buf, g_terminal.c_str(), g_terminal.size() + 1);
    return 0;
}

int NoTtyname(int, char *, size_t) {
    return ENOTTY;
}

}  // namespace

void FakeUser(const char *name, uid_t uid) {
    g_userNameNull = name == nullptr;
    g_userName = name != nullptr ? name : "";
    memset(&g_entry, 0, sizeof g_entry);
    g_entry.pw_uid = uid;
    g_entry.pw_gid = uid;
    g_fakeGetpwuid = FakeEntry;
}

void FakeNoUser() {
    g_fakeGetpwuid = NoEntry;
}

void FakeTerminal(const std::string &path) {
    g_terminal = path;
    g_fakeTtynameR = FakeTtyname;
}

void FakeNoTerminal() {
    g_fakeTtynameR = NoTtyname;
}

struct utmp LoginRecord(short type, const std::string &line, const std::string &host) {
    struct utmp record;
    memset(&record, 0, sizeof record);
    record.ut_type = type;
    record.ut_pid = 4242;
    memcpy(record.ut_line, line.data(), std::min(line.size(), sizeof record.ut_line));
    memcpy(record.ut_host, host.data(), std::min(host.size(), sizeof record.ut_host));
    // Seven letters without a NUL; the memset above supplies it.
    memcpy(record.ut_user, "someone", 7);
    return record;
}

void UseLoginRecords(const std::string &path, const std::vector<struct utmp> &records) {
    FILE *file = fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr) << path;
    if (!records.empty()) {
        EXPECT_EQ(fwrite(records.data(), sizeof records[0], records.size(), file), records.size());
    }
    fclose(file);
    ASSERT_EQ(utmpname(path.c_str()), 0);
}

}  // namespace tavo::test
