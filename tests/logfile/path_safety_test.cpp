// SPDX-License-Identifier: MIT
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "logfile/logfile_fixture.h"
#include "logfile/path_safety.h"
#include "support/named_row.h"

namespace {

using tavo::test::Call;
using tavo::test::ChangeOwner;
using tavo::test::DropPrivileges;
using tavo::test::FailCall;
using tavo::test::FaultScope;
using tavo::test::MakeSymlink;
using tavo::test::ModeOf;
using tavo::test::ReadFile;
using tavo::test::RunInChild;
using tavo::test::TempDir;
using tavo::test::WriteFile;

// What the check prints for a path that exists but is no regular file. If stat itself fails, the
// first of the two lines gives way to one with the errno, as StatFailureOtherThanMissing shows.
constexpr char kNotAFile[] =
    "Input path is not a file.\nInput path's type is invalid, pathType should be a file.\n";

// Builds what a case looks at inside dir and returns the path to check.
using Setup = std::function<std::string(const TempDir &dir)>;

std::string RegularFile(const TempDir &d) {
    WriteFile(d / "run.log", "x");
    return d / "run.log";
}
// The target exists, so a refusal is due to the link itself and not to a dangling name.
std::string LinkToFile(const TempDir &d) {
    WriteFile(d / "target.log", "x");
    MakeSymlink(d / "target.log", d / "run.log");
    return d / "run.log";
}
// Only the directory part goes through a link; the last component is a regular file. Together with
// LinkToFile this pins down which component the link check looks at.
std::string FileBehindLinkedDir(const TempDir &d) {
    mkdir((d / "real").c_str(), 0700);
    WriteFile(d / "real/run.log", "x");
    MakeSymlink(d / "real", d / "linked");
    return d / "linked/run.log";
}
std::string Fifo(const TempDir &d) {
    mkfifo((d / "run.log").c_str(), 0600);
    return d / "run.log";
}
std::string Subdir(const TempDir &d) {
    mkdir((d / "app").c_str(), 0700);
    return d / "app";
}
std::string SubdirWithSlash(const TempDir &d) {
    return Subdir(d) + "/";
}
std::string Missing(const TempDir &d) {
    return d / "run.log";
}
std::string MissingDir(const TempDir &d) {
    return d / "nodir/run.log";
}
// Uses a regular file as if it were a directory, which makes the kernel answer ENOTDIR (20)
// instead of ENOENT (2).
std::string UnderAFile(const TempDir &d) {
    return RegularFile(d) + "/run.log";
}
// Creates nothing: the trailing slash alone marks the path as a directory.
std::string MissingWithSlash(const TempDir &d) {
    return d / "new/";
}
// len counts the leading slash, so Long(4096) is '/' and 4095 letters. len must be at least 1, as
// len - 1 is unsigned and would wrap at 0.
std::string Long(size_t len) {
    return '/' + std::string(len - 1, 'a');
}

struct ValidCase {
    const char *name;
    Setup setup;
    // With 1 the file must exist already; with 2 a missing file is accepted as long as its
    // directory can be reached. The rows with Missing differ in nothing else and expect 0 and 1.
    int pathMode;
    int result;
    // All the output of the child, compared as a whole, so a message too many fails the case just
    // like a missing one.
    std::string out;
};

class IsLogPathValidTest : public ::testing::TestWithParam<ValidCase> {};

TEST_P(IsLogPathValidTest, AnswersAndExplains) {
    const ValidCase &c = GetParam();
    TempDir dir;
    // The path is built in the parent and only the check runs in the child, which keeps the output
    // of the setup out of r.out.
    std::string path = c.setup(dir);
    auto r = RunInChild([&] { EXPECT_EQ(IsLogPathValid(path.c_str(), c.pathMode), c.result); });
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, c.out);
}

// The errno values in the messages are Linux numbers: 2 is ENOENT, 20 ENOTDIR and 36 ENAMETOOLONG.
// A change in the order of the checks shows up here as a different message, even where the result
// stays 0.
INSTANTIATE_TEST_SUITE_P(
    Paths, IsLogPathValidTest,
    ::testing::Values(
        ValidCase{"RegularFile", RegularFile, 1, 1, ""},
        ValidCase{"RegularFileToCreate", RegularFile, 2, 1, ""},
        ValidCase{"MissingFileToCreate", Missing, 2, 1, ""},
        ValidCase{"MissingFileMustExist", Missing, 1, 0, "Get path link stat failed, errno = 2.\n"},
        ValidCase{"MissingDirectory", MissingDir, 2, 0,
                  "The directory in the path is unreachable.\n"},
        ValidCase{"DirectoryPartIsAFile", UnderAFile, 2, 0,
                  "Get path link stat failed, errno = 20.\n"},
        ValidCase{"SymlinkToAFile", LinkToFile, 2, 0, "\"run.log\" is a symbolic link.\n"},
        ValidCase{"SymlinkInTheDirectoryPart", FileBehindLinkedDir, 2, 1, ""},
        ValidCase{"Directory", Subdir, 2, 0, kNotAFile},
        ValidCase{"DirectoryWithTrailingSlash", SubdirWithSlash, 2, 0, kNotAFile},
        ValidCase{"MissingWithTrailingSlash", MissingWithSlash, 2, 0, kNotAFile},
        ValidCase{"Fifo", Fifo, 2, 0, kNotAFile},
        ValidCase{"Empty", [](const TempDir &) { return std::string(); }, 2, 0,
                  "Input path length is invalid.\n"},
        // 4096 characters pass the length step; the kernel then refuses them.
        ValidCase{"LongestLength", [](const TempDir &) { return Long(4096); }, 2, 0,
                  "Get path link stat failed, errno = 36.\n"},
        ValidCase{"OneTooLong", [](const TempDir &) { return Long(4097); }, 2, 0,
                  "Input path length is invalid.\n"}),
    tavo::test::RowName());

// Null has a message of its own, apart from the length message an empty path gets. It can't be a
// row of the table, because a Setup returns a std::string.
TEST(IsLogPathValid, NullPath) {
    auto r = RunInChild([] { EXPECT_EQ(IsLogPathValid(nullptr, 2), 0); });
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, "Input path is null.\n");
}

TEST(IsLogPathValid, StatFailureOtherThanMissing) {
    TempDir dir;
    // The path has to exist, or the check would end at the missing file and not reach the failing
    // stat. The FIFO also shows that an unknown type is refused without the "not a file" line.
    std::string path = Fifo(dir);
    auto r = RunInChild([&] {
        FaultScope faults;
        // Makes the first stat call fail with EIO, which is the 5 in the expected text.
        FailCall(Call::Stat, 1, EIO);
        EXPECT_EQ(IsLogPathValid(path.c_str(), 2), 0);
    });
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out,
              "Get file stat failed, errno = 5.\n"
              "Input path's type is invalid, pathType should be a file.\n");
}

TEST(IsLogPathValid, UnsearchableDirectoryForAnUnprivilegedUser) {
    TempDir dir;
    // Mode 0 does not stop root, so the case needs the drop of privileges below to get EACCES
    // (13).
    mkdir((dir / "locked").c_str(), 0);
    std::string path = dir / "locked/run.log";
    auto r = RunInChild([&] {
        DropPrivileges();
        EXPECT_EQ(IsLogPathValid(path.c_str(), 2), 0);
    });
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, "Get path link stat failed, errno = 13.\n");
}

// ------------------------------------------------------------- legality

struct LegalityCase {
    const char *name;
    Setup setup;
    bool unprivileged;
    // 1 means the file exists and its owner is accepted, 0 that there is no file yet, and -1 that
    // it is refused or can't be examined.
    int result;
    std::string out;
};

// Needs the right to give files away, so it runs in the parent before privileges are dropped. The
// OwnedByTheEffectiveUser row relies on DropPrivileges switching to this same user id, 65534.
std::string OwnedByNobody(const TempDir &d) {
    std::string p = RegularFile(d);
    ChangeOwner(p, 65534, 65534);
    return p;
}

class CheckLogLegalityTest : public ::testing::TestWithParam<LegalityCase> {};

TEST_P(CheckLogLegalityTest, AcceptsRootAndTheEffectiveUser) {
    const LegalityCase &c = GetParam();
    TempDir dir;
    // Lets the unprivileged user search the directory. Without this, the rows that drop privileges
    // could fail on the directory before the owner of the file matters.
    chmod(dir.path().c_str(), 0755);
    std::string path = c.setup(dir);
    auto r = RunInChild([&] {
        if (c.unprivileged) {
            // Dropped only in the child, so the parent keeps its rights for cleaning up and for
            // the cases that follow.
            DropPrivileges();
        }
        EXPECT_EQ(CheckLogLegality(path.c_str(), path.size()), c.result);
    });
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, c.out);
}

// Missing and UnderAFile both lack a file to look at, yet differ: a path that doesn't exist is 0
// without a message, while any other failure here, such as ENOTDIR, is -1 with one. The root-owned
// rows assume that the tests themselves run as root.
INSTANTIATE_TEST_SUITE_P(
    Owners, CheckLogLegalityTest,
    ::testing::Values(LegalityCase{"NoFileYet", Missing, false, 0, ""},
                      LegalityCase{"OwnedByRoot", RegularFile, false, 1, ""},
                      LegalityCase{"RootOwnedSeenByAnotherUser", RegularFile, true, 1, ""},
                      LegalityCase{"OwnedByTheEffectiveUser", OwnedByNobody, true, 1, ""},
                      LegalityCase{"OwnedByAnotherUser", OwnedByNobody, false, -1,
                                   "Please check the folder owner!\n"},
                      LegalityCase{"StatusUnreadable", UnderAFile, false, -1,
                                   "failed to get file information!\n"}),
    tavo::test::RowName());

TEST(CheckLogLegality, UsesOnlyTheFirstLenCharacters) {
    TempDir dir;
    std::string path = OwnedByNobody(dir);
    std::string longer = path + ".missing";
    auto r = RunInChild([&] {
        // Cut to path.size(), the text names the file of the other user and gives -1. Read to its
        // terminator, it would name a missing file and give 0.
        EXPECT_EQ(CheckLogLegality(longer.c_str(), path.size()), -1);
        // The four extra characters are "/run", so the check sees a name that doesn't exist beside
        // run.log and answers 0 instead of refusing the owner.
        EXPECT_EQ(CheckLogLegality(path.c_str(), dir.path().size() + 4), 0);
    });
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, "Please check the folder owner!\n");
}

TEST(CheckLogLegality, RefusesWhatItsBufferCannotHoldSilently) {
    std::string path = Long(4096);
    auto r = RunInChild([&] {
        // The empty output below shows that the length is refused before the file is examined, as
        // a failed lookup would print "failed to get file information!".
        EXPECT_EQ(CheckLogLegality(path.c_str(), path.size()), -1);
        EXPECT_EQ(CheckLogLegality(nullptr, 0), -1);
    });
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, "");
}

// ------------------------------------------------------------- access

struct AccessCase {
    const char *name;
    Setup setup;
    bool unprivileged;
    // 0 lets the channel use the path. Each refusal has its own code: 401 for the path itself, 407
    // for a directory that can't be written and 408 for the owner of the file.
    int result;
    std::string out;
};

class CheckLogFileAccessTest : public ::testing::TestWithParam<AccessCase> {};

TEST_P(CheckLogFileAccessTest, PreChecksAChannelPath) {
    const AccessCase &c = GetParam();
    TempDir dir;
    // 0755 gives other users search but no write permission. The DirectoryNotWritable row depends
    // on exactly that: the path can be reached, and only the write check fails.
    chmod(dir.path().c_str(), 0755);
    std::string path = c.setup(dir);
    auto r = RunInChild([&] {
        if (c.unprivileged) {
            DropPrivileges();
        }
        EXPECT_EQ(tavo::CheckLogFileAccess(path.c_str()), c.result);
    });
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, c.out);
}

// Where a helper check refuses, its message comes first and may be followed by one from the
// caller, as the two lines of FileOfAnotherUser show. The order is part of what is expected.
INSTANTIATE_TEST_SUITE_P(
    Paths, CheckLogFileAccessTest,
    ::testing::Values(
        AccessCase{"NewFile", Missing, false, 0, ""},
        AccessCase{"ExistingFile", RegularFile, false, 0, ""},
        AccessCase{"Symlink", LinkToFile, false, 401, "\"run.log\" is a symbolic link.\n"},
        AccessCase{"DirectoryNotWritable", RegularFile, true, 407,
                   "The permission on the log directory is insufficient. errno = 13\n"},
        AccessCase{"FileOfAnotherUser", OwnedByNobody, false, 408,
                   "Please check the folder owner!\nCheck Legality failed.\n"}),
    tavo::test::RowName());

// ------------------------------------------------------------- opening

TEST(LogFopenWrapper, ReadsAnExistingFile) {
    TempDir dir;
    WriteFile(dir / "conf.ini", "[A]\nk=v\n");
    std::string path = dir / "conf.ini";
    auto r = RunInChild([&] {
        FILE *f = LogFopenWrapper(path.c_str(), "r");
        ASSERT_NE(f, nullptr);
        char line[16] = {};
        EXPECT_NE(fgets(line, sizeof line, f), nullptr);
        EXPECT_STREQ(line, "[A]\n");
        // Takes the address of the variable, so the caller is left with null and not with a
        // pointer to a closed stream.
        CloseLogFile(&f);
        EXPECT_EQ(f, nullptr);
    });
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, "");
}

// A FIFO planted where the configuration file should be must not stall the
// caller until some writer opens the other end.
TEST(LogFopenWrapper, DoesNotWaitOnAFifo) {
    TempDir dir;
    std::string path = dir / "conf.ini";
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    auto r = RunInChild([&] {
        alarm(10);  // a hang ends the child by signal instead of stalling the suite
        FILE *f = LogFopenWrapper(path.c_str(), "r");
        ASSERT_NE(f, nullptr);
        char line[16] = {};
        // The FIFO opens without a writer at the other end, and reading it then reports the end of
        // the file at once, so fgets returns null.
        EXPECT_EQ(fgets(line, sizeof line, f), nullptr);
        CloseLogFile(&f);
    });
    ASSERT_EQ(r.status, 0) << r.out;
}

struct FopenCase {
    const char *name;
    Setup setup;
    const char *mode;
    bool unprivileged;
    std::string out;
};

class LogFopenWrapperTest : public ::testing::TestWithParam<FopenCase> {};

TEST_P(LogFopenWrapperTest, RefusesWithOneReason) {
    const FopenCase &c = GetParam();
    TempDir dir;
    chmod(dir.path().c_str(), 0755);
    std::string path = c.setup(dir);
    auto r = RunInChild([&] {
        if (c.unprivileged) {
            DropPrivileges();
        }
        // Compared with the count after the call to catch a leaked descriptor. Listing
        // /proc/self/fd may open one itself, but it does so both times. WritingMode is the telling
        // row, as the file is already open when fdopen refuses the mode.
        int before = tavo::test::OpenDescriptorCount();
        // An empty string from the setup stands for a null path, which a std::string can't
        // express.
        EXPECT_EQ(LogFopenWrapper(path.empty() ? nullptr : path.c_str(), c.mode), nullptr);
        EXPECT_EQ(tavo::test::OpenDescriptorCount(), before);
    });
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, c.out);
}

// Readable by its owner alone, so the refusal appears only in rows that also drop privileges.
std::string Unreadable(const TempDir &d) {
    std::string p = RegularFile(d);
    chmod(p.c_str(), 0600);
    return p;
}

// A bad path gives two lines, the reason from the path check and then the one from the opener. A
// null path, a bad mode or a failed system call gives just one.
INSTANTIATE_TEST_SUITE_P(
    Refusals, LogFopenWrapperTest,
    ::testing::Values(
        FopenCase{"NullPath", [](const TempDir &) { return std::string(); }, "r", false,
                  "Input path is null.\n"},
        FopenCase{"EmptyMode", RegularFile, "", false, "Failed to open file by invalid mode.\n"},
        FopenCase{"NullMode", RegularFile, nullptr, false,
                  "Failed to open file by invalid mode.\n"},
        FopenCase{"MissingFile", Missing, "r", false,
                  "Get path link stat failed, errno = 2.\n"
                  "Failed to open file by invalid file path.\n"},
        FopenCase{"Symlink", LinkToFile, "r", false,
                  "\"run.log\" is a symbolic link.\nFailed to open file by invalid file path.\n"},
        FopenCase{"NotReadable", Unreadable, "r", true, "Failed to open file, errno = 13.\n"},
        // The descriptor is read-only whatever the mode asks for.
        FopenCase{"WritingMode", RegularFile, "w", false, "Failed to fdopen file, errno = 22.\n"}),
    tavo::test::RowName());

TEST(CreateLogFile, CreatesOwnerOnlyAndKeepsAnExistingMode) {
    TempDir dir;
    WriteFile(dir / "old.log", "kept\n");
    // Set explicitly so that the umask can't influence it, and different from 0600 so that a
    // wrongly tightened mode would be noticed.
    chmod((dir / "old.log").c_str(), 0644);
    auto r = RunInChild([&] {
        FILE *fresh = CreateLogFile((dir / "new.log").c_str());
        ASSERT_NE(fresh, nullptr);
        CloseLogFile(&fresh);
        FILE *old = CreateLogFile((dir / "old.log").c_str());
        ASSERT_NE(old, nullptr);
        // Ends up behind "kept", which proves that an existing log is opened for appending and not
        // truncated.
        fputs("more\n", old);
        CloseLogFile(&old);
    });
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(ModeOf(dir / "new.log"), 0600u);
    EXPECT_EQ(ModeOf(dir / "old.log"), 0644u);
    EXPECT_EQ(ReadFile(dir / "old.log"), "kept\nmore\n");
}

struct CreateCase {
    const char *name;
    Setup setup;
    bool unprivileged;
    // Makes the first fdopen fail with EIO (5), the one step that comes after the file has been
    // opened.
    bool failFdopen;
    std::string out;
};

class CreateLogFileTest : public ::testing::TestWithParam<CreateCase> {};

TEST_P(CreateLogFileTest, CreatesNothingWhenRefused) {
    const CreateCase &c = GetParam();
    TempDir dir;
    chmod(dir.path().c_str(), 0755);
    std::string path = c.setup(dir);
    // Taken after the setup, so that whatever the refused call leaves behind is the only possible
    // difference.
    auto before = tavo::test::ListDir(dir.path());
    auto r = RunInChild([&] {
        if (c.unprivileged) {
            DropPrivileges();
        }
        FaultScope faults;
        if (c.failFdopen) {
            FailCall(Call::Fdopen, 1, EIO);
        }
        int fds = tavo::test::OpenDescriptorCount();
        EXPECT_EQ(CreateLogFile(path.c_str()), nullptr);
        EXPECT_EQ(tavo::test::OpenDescriptorCount(), fds);
    });
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, c.out);
    // fdopen needs an open descriptor, so by the time it fails the new file may already exist. The
    // listing is therefore compared only for refusals that come earlier; the descriptor count is
    // checked in both cases.
    if (!c.failFdopen) {
        EXPECT_EQ(tavo::test::ListDir(dir.path()), before);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Refusals, CreateLogFileTest,
    ::testing::Values(
        CreateCase{"Symlink", LinkToFile, false, false,
                   "\"run.log\" is a symbolic link.\n"
                   "The path does not exist or the soft link exists.\n"},
        CreateCase{"MissingDirectory", MissingDir, false, false,
                   "The directory in the path is unreachable.\n"
                   "The path does not exist or the soft link exists.\n"},
        CreateCase{"NotWritable", Unreadable, true, false, "Open file failed, errno = 13.\n"},
        CreateCase{"DirectoryNotWritable", Missing, true, false, "Open file failed, errno = 13.\n"},
        CreateCase{"StreamRefused", Missing, false, true, "Fdopen file failed, errno = 5.\n"}),
    tavo::test::RowName());

TEST(CloseLogFile, IgnoresNullAndClearsTheVariable) {
    // Two kinds of nothing are accepted: no variable at all, and a variable that is already null.
    // The second makes closing twice harmless, since the first close clears the variable.
    CloseLogFile(nullptr);
    FILE *none = nullptr;
    CloseLogFile(&none);
    EXPECT_EQ(none, nullptr);
    FILE *f = tmpfile();
    ASSERT_NE(f, nullptr);
    CloseLogFile(&f);
    EXPECT_EQ(f, nullptr);
}

// ------------------------------------------------------------- characters

struct CharsCase {
    const char *name;
    const char *path;
    // 0 accepts and 1 refuses, the reverse of IsLogPathValid.
    int result;
};

class VortanPathCheckTest : public ::testing::TestWithParam<CharsCase> {};

TEST_P(VortanPathCheckTest, AllowsOnlyThePathAlphabet) {
    EXPECT_EQ(VortanPathCheck(GetParam().path), GetParam().result);
}

// Typical covers the accepted kinds: letters, digits, slash, underscore, hyphen and dot. HighByte
// holds bytes above 127, which are negative where char is signed, and LastByteOnly has its one bad
// character at the very end, so a scan that stops early would miss it.
INSTANTIATE_TEST_SUITE_P(Texts, VortanPathCheckTest,
                         ::testing::Values(CharsCase{"Empty", "", 0},
                                           CharsCase{"Typical", "/var/log/app_1/run-2.log", 0},
                                           CharsCase{"Null", nullptr, 1},
                                           CharsCase{"Blank", "/var/log/a b.log", 1},
                                           CharsCase{"Comma", "/var/log/a,b.log", 1},
                                           CharsCase{"Tilde", "~/run.log", 1},
                                           CharsCase{"Colon", "/a:b/run.log", 1},
                                           CharsCase{"HighByte", "/var/log/\xc3\xa9.log", 1},
                                           CharsCase{"LastByteOnly", "/var/log/run.log\n", 1}),
                         tavo::test::RowName());

// ------------------------------------------------------------- canonical form

TEST(VortanGetRealPath, ResolvesTheDirectoryPartOnly) {
    TempDir dir;
    mkdir((dir / "logs").c_str(), 0700);
    mkdir((dir / "data").c_str(), 0700);
    MakeSymlink(dir / "data", dir / "link");
    auto r = RunInChild([&] {
        // Relative paths are resolved from here. The child changes its own working directory, so
        // the parent and later tests are not affected.
        ASSERT_EQ(chdir(dir.path().c_str()), 0);
        char real[4097];
        // The temporary directory may itself lie behind a symbolic link, so the expected texts are
        // built on its resolved form.
        ASSERT_EQ(realpath(dir.path().c_str(), real), real);
        std::string base = real;
        char out[4097];
        // No run.log exists in any of these directories: only the directory part has to, and the
        // last component is appended unresolved.
        EXPECT_EQ(VortanGetRealPath("logs/run.log", out, sizeof out), 0);
        EXPECT_EQ(std::string(out), base + "/logs/run.log");
        EXPECT_EQ(VortanGetRealPath("link/run.log", out, sizeof out), 0);
        EXPECT_EQ(std::string(out), base + "/data/run.log");
        // Both the ".." and the doubled slash vanish, since they belong to the directory part.
        EXPECT_EQ(VortanGetRealPath("logs/../logs//run.log", out, sizeof out), 0);
        EXPECT_EQ(std::string(out), base + "/logs/run.log");
        // The resolved root is followed by the separator all the same.
        EXPECT_EQ(VortanGetRealPath("/run.log", out, sizeof out), 0);
        EXPECT_STREQ(out, "//run.log");
    });
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, "");
}

struct RealPathCase {
    const char *name;
    std::string path;
    // The size the function is told, not that of the buffer, which stays at 4097 bytes for each
    // row. 8192 is thus more than there is, and that row must be refused before anything is
    // written.
    uint32_t outSize;
};

class VortanGetRealPathTest : public ::testing::TestWithParam<RealPathCase> {};

TEST_P(VortanGetRealPathTest, FailsQuietlyAndLeavesOutAlone) {
    const RealPathCase &c = GetParam();
    auto r = RunInChild([&] {
        char out[4097];
        // The filler shows whether a failing call has begun to write its result; the first byte is
        // enough, as a path would start there.
        memset(out, 'z', sizeof out);
        EXPECT_EQ(VortanGetRealPath(c.path.empty() ? nullptr : c.path.c_str(), out, c.outSize), 1);
        EXPECT_EQ(out[0], 'z');
    });
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, "");
}

// "/tmp/run.log" has 12 characters, so a size of 12 leaves no room for the terminator. The 4097
// characters of the last row would fit into 8192, so there the refusal comes from the limit on
// path length and not from the size.
INSTANTIATE_TEST_SUITE_P(Refusals, VortanGetRealPathTest,
                         ::testing::Values(RealPathCase{"Null", "", 4097},
                                           RealPathCase{"MissingDirectory",
                                                        "/nonexistent-dir/run.log", 4097},
                                           RealPathCase{"NotShorterThanOut", "/tmp/run.log", 12},
                                           RealPathCase{"LongerThanAnyPath", Long(4097), 8192}),
                         tavo::test::RowName());

TEST(VortanGetRealPath, EmptyTextAndResolutionFailure) {
    auto r = RunInChild([] {
        char out[16] = "untouched";
        // Tested here because the table above turns an empty path into null.
        EXPECT_EQ(VortanGetRealPath("", out, sizeof out), 1);
        FaultScope faults;
        // The path is valid and its 12 characters fit into 16 bytes, so only the injected failure
        // can cause the 1. The faults are set one at a time, each right before its call, to fail
        // the allocation first and the resolution next.
        FailCall(Call::Calloc, 1, ENOMEM);
        EXPECT_EQ(VortanGetRealPath("/tmp/run.log", out, sizeof out), 1);
        FailCall(Call::Realpath, 1, ELOOP);
        EXPECT_EQ(VortanGetRealPath("/tmp/run.log", out, sizeof out), 1);
        // Checked once at the end, so it covers all three failures.
        EXPECT_STREQ(out, "untouched");
    });
    ASSERT_EQ(r.status, 0) << r.out;
}

TEST(VortanGetRealPath, RefusesAResolvedPathLongerThanOut) {
    TempDir dir;
    mkdir((dir / "a-rather-long-directory-name").c_str(), 0700);
    MakeSymlink(dir / "a-rather-long-directory-name", dir / "s");
    auto r = RunInChild([&] {
        ASSERT_EQ(chdir(dir.path().c_str()), 0);
        // "s/run.log" needs 9 characters, but the directory name behind the link has 28 on its
        // own. A check of the input length alone would let this pass and overrun the buffer.
        char out[24];
        // The text fits, what it resolves to does not.
        EXPECT_EQ(VortanGetRealPath("s/run.log", out, sizeof out), 1);
    });
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, "");
}

}  // namespace
