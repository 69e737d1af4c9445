// SPDX-License-Identifier: MIT
// Rotation and retention in a log directory that other local users can
// write. The logging process runs as user 65534; the neighbour who plants
// names is user 65533.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <tuple>
#include <vector>

#include "logfile/logfile_fixture.h"
#include "support/named_row.h"

namespace {

using tavo::test::CallSink;
using tavo::test::ChangeOwner;
using tavo::test::ChannelFiles;
using tavo::test::DropPrivileges;
using tavo::test::FixClock;
using tavo::test::InitChannels;
using tavo::test::kStamp;
using tavo::test::ListDir;
using tavo::test::MakeSymlink;
using tavo::test::ModeOf;
using tavo::test::PrintTo;
using tavo::test::ReadFile;
using tavo::test::RunInChild;
using tavo::test::TempDir;
using tavo::test::WriteFile;
using Names = std::vector<std::string>;

// Distinct ids let ownership tell the two parties' files apart. The test process keeps its own id
// and changes owners while it sets up; only the child takes on the logger's.
constexpr uid_t kLogger = 65534;
constexpr uid_t kNeighbour = 65533;
constexpr char kFull[] = "full full full full full full full full\n";  // 40 bytes

enum class Kind {
    NeighbourFile,
    NeighbourLink,
    NeighbourFifo,
    NeighbourDir,
    // The one kind that belongs to the logger: a regular file with a second hard link, so its link
    // count is 2. A check on owner and file type alone would accept it.
    OwnFileLinkedElsewhere
};

struct Planted {
    std::string name;
    Kind kind;
};

// A case's directory, mode 0777 or 1777, holding the run log (owned by the
// logger, full) and whatever the case plants.
class SharedDir {
  public:
    // The directories must exist before files_ is built from dir_, which holds because members are
    // initialised in declaration order, not in the order written here.
    explicit SharedDir(mode_t mode) : files_(dir_) {
        EXPECT_EQ(chmod(dir_.path().c_str(), mode), 0);
        // Other users need search permission on this directory for a planted link to resolve.
        // Without it, a logger that followed the link would fail on the path and the test would
        // pass for the wrong reason.
        EXPECT_EQ(chmod(elsewhere_.path().c_str(), 0755), 0);
        WriteFile(files_.run, kFull);
        Own(files_.run, 0600);
        WriteFile(elsewhere_ / "victim", "victim\n");
    }

    const ChannelFiles &files() const { return files_; }
    std::string operator/(const std::string &name) const { return dir_ / name; }
    const std::string &path() const { return dir_.path(); }

    // A rotated file of the logger's own, as an earlier rotation left it.
    void Rotated(const std::string &name, const std::string &content) {
        WriteFile(dir_ / name, content);
        Own(dir_ / name, 0400);
    }

    // Creates the entry, hands it to its owner, then records its state. It has to run before the
    // child logs, because the recorded state is the baseline for ExpectPlantedUntouched.
    void Plant(const Planted &p) {
        const std::string at = dir_ / p.name;
        switch (p.kind) {
            case Kind::NeighbourFile:
                WriteFile(at, "theirs\n");
                ChangeOwner(at, kNeighbour, kNeighbour);
                break;
            case Kind::NeighbourLink:
                MakeSymlink(elsewhere_ / "victim", at);
                // lchown changes the link itself; chown would follow it and give away the victim
                // file instead.
                EXPECT_EQ(lchown(at.c_str(), kNeighbour, kNeighbour), 0);
                break;
            case Kind::NeighbourFifo:
                EXPECT_EQ(mkfifo(at.c_str(), 0666), 0);
                ChangeOwner(at, kNeighbour, kNeighbour);
                break;
            case Kind::NeighbourDir:
                EXPECT_EQ(mkdir(at.c_str(), 0777), 0);
                ChangeOwner(at, kNeighbour, kNeighbour);
                break;
            case Kind::OwnFileLinkedElsewhere: {
                // The first name lives outside the log directory, so the planted one is a second
                // name for the same inode. Removing or changing the mode through either name acts
                // on that shared file.
                const std::string original = elsewhere_ / ("linked-" + p.name);
                WriteFile(original, "theirs\n");
                Own(original, 0644);
                EXPECT_EQ(link(original.c_str(), at.c_str()), 0);
                break;
            }
        }
        planted_.push_back(p);
        // planted_ and seen_ grow together, so index i means the same entry in both. lstat records
        // a link as a link, and taking the mode from disk also allows for the umask applied by
        // mkfifo and mkdir.
        lstat(at.c_str(), &seen_.emplace_back());
    }

    // Every planted name is still there, the same entry with its content
    // and mode, and the link's target is untouched.
    void ExpectPlantedUntouched() const {
        for (size_t i = 0; i < planted_.size(); ++i) {
            const std::string at = dir_ / planted_[i].name;
            struct stat now;
            // A missing name ends the whole check here, since the fields of now would be unset;
            // the comparisons below carry on after a mismatch.
            ASSERT_EQ(lstat(at.c_str(), &now), 0) << planted_[i].name;
            EXPECT_EQ(now.st_ino, seen_[i].st_ino) << planted_[i].name;
            EXPECT_EQ(now.st_mode, seen_[i].st_mode) << planted_[i].name;
            // Only regular files are read: opening a FIFO with no writer would block, and a link's
            // content is the victim's, checked once after the loop. Both regular kinds are planted
            // with the same text.
            if (S_ISREG(now.st_mode)) {
                EXPECT_EQ(ReadFile(at), "theirs\n") << planted_[i].name;
            }
        }
        EXPECT_EQ(ReadFile(elsewhere_ / "victim"), "victim\n");
        EXPECT_EQ(ModeOf(elsewhere_ / "victim"), 0644u);
    }

    // Inside a child: become the logger, then log one line, which does not
    // fit beside kFull and so rotates the file.
    void LogOneLineAsLogger(uint64_t keep) const {
        FixClock();
        DropPrivileges();
        InitChannels(files_);
        // sizeof counts the terminating null, so 41 - 1 gives a limit of 40 bytes, exactly the
        // size of the existing run log. Any further line goes over it.
        g_maxLogSize = sizeof kFull - 1;
        g_maxLogFileNum = keep;
        CallSink(VortanRunFileLog, "m", 3, "1");
    }

  private:
    // Gives a file to the logger with an exact mode, whatever the umask was when it was written.
    static void Own(const std::string &path, mode_t mode) {
        ChangeOwner(path, kLogger, kLogger);
        EXPECT_EQ(chmod(path.c_str(), mode), 0);
    }

    // Keep dir_ above files_: files_ is constructed from it.
    TempDir dir_;
    TempDir elsewhere_;
    ChannelFiles files_;
    std::vector<Planted> planted_;
    std::vector<struct stat> seen_;
};

const std::string kNewLine = std::string(kStamp) + "[INFO] [m] [1]\n";
// The clock time set by FixClock, as it appears in rotated file names; expected names are built
// from it, so the two have to agree.
constexpr char kStampOfNow[] = "2024-03-05-07-08-09";

// Builds a rotated name around its variable part: "2024-03-05-07-08-09_000001" becomes
// "run.2024-03-05-07-08-09_000001.log".
std::string RunName(const std::string &tail) {
    return std::string("run.") + tail + ".log";
}

// ------------------------------------------------------------- naming

struct NamingCase {
    const char *name;
    std::vector<Planted> planted;
    // The name the full run log should end up under, given what is planted.
    std::string rotatedTo;
};

class PlantedNamesTest : public ::testing::TestWithParam<std::tuple<mode_t, NamingCase>> {};

// Names that are not the logger's files take no part in numbering, and one
// that occupies the chosen name is passed over: the line is never dropped.
TEST_P(PlantedNamesTest, NeitherBlockNorSteerRotation) {
    const auto &[mode, c] = GetParam();
    SharedDir dir(mode);
    for (const Planted &p : c.planted) {
        dir.Plant(p);
    }
    // The parent stays privileged, so it can read the 0600 and 0400 files below after the child
    // has exited.
    auto r = RunInChild([&] { dir.LogOneLineAsLogger(10); });
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(ReadFile(dir.files().run), kNewLine);
    EXPECT_EQ(ReadFile(dir / c.rotatedTo), kFull);
    // The run log started as 0600, so 0400 shows that rotation made the file read-only.
    EXPECT_EQ(ModeOf(dir / c.rotatedTo), 0400u);
    dir.ExpectPlantedUntouched();
}

// A std::string copy, so that suffixes can be appended with + in the cases below.
const std::string kNow = kStampOfNow;

// Three cases in two modes give six tests. Without the sticky bit the kernel lets the logger
// rename or remove the neighbour's entries, so only its own checks protect them; with it, the
// kernel refuses. Numbering takes the first free name: with the plain name and _000001 occupied,
// the result is _000002, not _500001 after the planted directory. A planted _999999 likewise
// leaves _000001 to be used, and future stamps do not push the name past the current second.
INSTANTIATE_TEST_SUITE_P(
    Names, PlantedNamesTest,
    ::testing::Combine(
        ::testing::Values(0777, 01777),
        ::testing::Values(NamingCase{"ThisSecondAndItsLastSequence",
                                     {{RunName(kNow), Kind::NeighbourFile},
                                      {RunName(kNow + "_999999"), Kind::NeighbourFile}},
                                     RunName(kNow + "_000001")},
                          NamingCase{"LinkFifoAndDirectory",
                                     {{RunName(kNow), Kind::NeighbourLink},
                                      {RunName(kNow + "_000001"), Kind::NeighbourFifo},
                                      {RunName(kNow + "_500000"), Kind::NeighbourDir}},
                                     RunName(kNow + "_000002")},
                          NamingCase{
                              "FutureNames",
                              {{RunName("2099-01-01-00-00-00"), Kind::NeighbourFile},
                               {RunName("2098-01-01-00-00-00_000001"), Kind::NeighbourLink},
                               {RunName("2097-01-01-00-00-00"), Kind::OwnFileLinkedElsewhere}},
                              RunName(kNow)})),
    [](const auto &info) {
        // Test names must be unique and may hold only letters, digits and underscores, hence the
        // mode suffix, as in "FutureNames_1777".
        return std::string(std::get<1>(info.param).name) +
               (std::get<0>(info.param) == 0777 ? "_0777" : "_1777");
    });

// ------------------------------------------------------------- retention

class PlantedCandidatesTest : public ::testing::TestWithParam<mode_t> {};

// Only the logger's own files count against the limit and are removed;
// planted look-alikes, however they sort, are left as they are.
TEST_P(PlantedCandidatesTest, OnlyTheLogsOwnFilesAreRemoved) {
    SharedDir dir(GetParam());
    const std::string oldest = RunName("2024-03-01-10-00-00");
    const std::string older = RunName("2024-03-02-10-00-00");
    dir.Rotated(oldest, "oldest\n");
    dir.Rotated(older, "older\n");
    // These sort after the logger's 2024 names, since '9' and letters follow '2' and "2099"
    // follows "2024". If they counted as the newest files, they would fill the limit of two and
    // push out the logger's own.
    for (const Planted &p :
         std::vector<Planted>{{"run.9.log", Kind::NeighbourFile},
                              {"run.9a.log", Kind::NeighbourFile},
                              {"run.9b.log", Kind::NeighbourFile},
                              {RunName("2099-01-01-00-00-00"), Kind::NeighbourFile},
                              {"run.zz.log", Kind::NeighbourLink},
                              {"run.fifo.log", Kind::NeighbourFifo},
                              {"run.dir.log", Kind::NeighbourDir},
                              {"run.x.log", Kind::OwnFileLinkedElsewhere}}) {
        dir.Plant(p);
    }
    // The logger then has three rotated files: oldest, older and the one just made. A limit of 2
    // keeps the last two and removes oldest.
    auto r = RunInChild([&] { dir.LogOneLineAsLogger(2); });
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, "");
    const std::string rotated = RunName(kStampOfNow);
    EXPECT_EQ(ReadFile(dir / rotated), kFull);
    EXPECT_EQ(ReadFile(dir / older), "older\n");
    // ModeOf gives this value when the file is gone.
    EXPECT_EQ(ModeOf(dir / oldest), static_cast<mode_t>(-1));
    EXPECT_EQ(ReadFile(dir.files().run), kNewLine);
    dir.ExpectPlantedUntouched();
}

INSTANTIATE_TEST_SUITE_P(Modes, PlantedCandidatesTest, ::testing::Values(0777, 01777),
                         [](const auto &info) {
                             return std::string(info.param == 0777 ? "Dir0777" : "Dir1777");
                         });

}  // namespace
