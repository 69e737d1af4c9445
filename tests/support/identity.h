// SPDX-License-Identifier: MIT
// A fixed operator identity for a case: the passwd entry and terminal the
// identity fill sees come from fakes, and its login-record scan reads a file
// of crafted records. Use inside RunInChild, before anything fills the
// identity; ClearFaults removes the fakes.
#pragma once

#include <sys/types.h>
#include <utmp.h>

#include <string>
#include <vector>

namespace tavo::test {

// getpwuid answers with an entry of this name and uid whatever it is asked;
// a null name gives an entry whose pw_name is null.
void FakeUser(const char *name, uid_t uid);
// getpwuid finds no entry.
void FakeNoUser();
// ttyname_r reports this path, failing with ERANGE like the real call when
// the buffer cannot hold it and its NUL.
void FakeTerminal(const std::string &path);
// ttyname_r fails with ENOTTY, as for a standard input that is no terminal.
void FakeNoTerminal();

// A login record; line and host are copied byte for byte up to their field
// size, so a text as long as the field is left without a NUL.
struct utmp LoginRecord(short type, const std::string &line, const std::string &host);
// Writes the records to path and makes the login-record reader use it.
void UseLoginRecords(const std::string &path, const std::vector<struct utmp> &records);

}  // namespace tavo::test
