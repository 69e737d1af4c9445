// SPDX-License-Identifier: MIT
#include "support/tempdir.h"

#include <dirent.h>
#include <errno.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace tavo::test {

// Gives a test a directory of its own and the calls to fill and inspect it. The constructor makes
// the directory and keeps its name, from which a case builds the paths it hands to the other
// helpers, and the destructor takes the tree away. The helpers that make fixtures report a failure
// to gtest, while the reading ones answer with an empty or false result, or -1 from ModeOf.
TempDir::TempDir() {
    const char *base = getenv("TMPDIR");
    // An empty TMPDIR counts as unset, since it would otherwise put the directory in the root.
    std::string pattern =
        std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/tavo-test-XXXXXX";
    // mkdtemp replaces the X's in the buffer itself, so pattern holds the real name afterwards.
    if (mkdtemp(pattern.data()) == nullptr) {
        ADD_FAILURE() << "mkdtemp failed for " << pattern;
    }
    path_ = pattern;
}

TempDir::~TempDir() {
    namespace fs = std::filesystem;
    std::error_code ec;
    // Give back the permissions a case may have taken away, then remove.
    for (auto it = fs::recursive_directory_iterator(
             path_, fs::directory_options::skip_permission_denied, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        // A directory gets its bits back before increment tries to enter it. Links are passed over
        // because the change would land on their target, which may lie outside the tree.
        if (!it->is_symlink(ec)) {
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
        }
    }
    fs::remove_all(path_, ec);
}

void WriteFile(const std::string &path, const std::string &content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    ASSERT_TRUE(out.good()) << "cannot write " << path;
}

void MakeSymlink(const std::string &target, const std::string &link) {
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0)
        << "cannot link " << link << " to " << target << ": " << strerror(errno);
}

void ChangeOwner(const std::string &path, unsigned uid, unsigned gid) {
    ASSERT_EQ(chown(path.c_str(), uid, gid), 0)
        << "cannot give " << path << " to " << uid << ": " << strerror(errno);
}

std::string ReadFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}

bool Exists(const std::string &path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

std::string CanonicalPath(const std::string &path) {
    char *resolved = realpath(path.c_str(), nullptr);
    std::string out = resolved != nullptr ? resolved : "";
    free(resolved);
    return out;
}

std::vector<std::string> ListDir(const std::string &dir) {
    std::vector<std::string> names;
    if (DIR *d = opendir(dir.c_str())) {
        while (const dirent *e = readdir(d)) {
            std::string n = e->d_name;
            if (n != "." && n != "..") {
                names.push_back(n);
            }
        }
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

mode_t ModeOf(const std::string &path) {
    struct stat st;
    // The mask drops the file type and keeps the setuid, setgid and sticky bits.
    return lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : static_cast<mode_t>(-1);
}

}  // namespace tavo::test
