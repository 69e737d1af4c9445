// SPDX-License-Identifier: MIT
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace tavo::test {

// A fresh directory under TMPDIR (or /tmp), removed with all it holds when the
// object goes away, whatever permission bits the case left on its contents.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;

    const std::string &path() const { return path_; }
    std::string operator/(const std::string &name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

// Whole-file helpers for fixtures.
void WriteFile(const std::string &path, const std::string &content);
std::string ReadFile(const std::string &path);
// A symbolic link at link pointing to target, and a change of owner; a
// fixture that could not make either fails the case that uses it.
void MakeSymlink(const std::string &target, const std::string &link);
void ChangeOwner(const std::string &path, unsigned uid, unsigned gid);
// Whether path names anything, a link itself included.
bool Exists(const std::string &path);
// path with every link resolved, or "" where it cannot be.
std::string CanonicalPath(const std::string &path);
// The names in a directory, sorted, without "." and "..".
std::vector<std::string> ListDir(const std::string &dir);
// The permission bits of path itself (not followed), or -1 when it cannot be
// looked at.
mode_t ModeOf(const std::string &path);

}  // namespace tavo::test
