#include <gtest/gtest.h>

#include <cerrno>
#include <cinttypes>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "runtime/folderowner.h"
#include "runtime/lockholder.h"
#include "runtime/packagelock.h"
#include "runtime/privatefolder.h"
#include "tempfolder.h"

namespace fs = std::filesystem;

TEST(LockHolder, TheTableNamesTheFirstHolderOfTheFileOtherThanThisProcess)
{
    const LockedFile file = lockedFileOf(makedev(0xfe, 0x01), 247066);
    constexpr pid_t kSelf = 500;
    const struct {
        const char* what;
        std::string locks;
        pid_t holder;
    } cases[] = {
        {"a flock", "1: FLOCK  ADVISORY  WRITE 1234 fe:01:247066 0 EOF\n", 1234},
        {"a shared flock", "1: FLOCK  ADVISORY  READ 1234 fe:01:247066 0 EOF\n", 1234},
        {"a POSIX lock", "1: POSIX  ADVISORY  WRITE 77 fe:01:247066 0 EOF\n", 77},
        {"an OFD lock naming its process", "1: OFDLCK ADVISORY  READ  88 fe:01:247066 0 EOF\n", 88},
        {"an OFD lock naming none", "1: OFDLCK ADVISORY  READ  -1 fe:01:247066 0 EOF\n", 0},
        {"a waiter is no holder",
         "1: FLOCK  ADVISORY  WRITE 500 fe:01:247066 0 EOF\n1: -> FLOCK  ADVISORY  WRITE 999 fe:01:247066 0 EOF\n", 0},
        {"a deeper waiter is none either", "1:  -> FLOCK  ADVISORY  WRITE 999 fe:01:247066 0 EOF\n", 0},
        {"another file's holder",
         "1: FLOCK  ADVISORY  WRITE 11 fe:01:247067 0 EOF\n2: FLOCK  ADVISORY  WRITE 12 fe:00:247066 0 EOF\n"
         "3: FLOCK  ADVISORY  WRITE 13 fe:01:247066 0 EOF\n",
         13},
        {"this process is passed over",
         "1: FLOCK  ADVISORY  READ 500 fe:01:247066 0 EOF\n2: FLOCK  ADVISORY  READ 42 fe:01:247066 0 EOF\n", 42},
        {"a lease is no lock", "1: LEASE  ACTIVE    READ  66 fe:01:247066 0 EOF\n", 0},
        {"an inode of no device", "1: POSIX  *NOINODE* WRITE 66 <none>:0 0 EOF\n", 0},
        {"a device written in decimal is another", "1: FLOCK  ADVISORY  WRITE 66 254:1:247066 0 EOF\n", 0},
        // Only what the table writes is read: a field that merely begins with a number is none.
        {"text after the inode", "1: FLOCK  ADVISORY  WRITE 66 fe:01:247066x 0 EOF\n", 0},
        {"a major with a prefix", "1: FLOCK  ADVISORY  WRITE 66 0xfe:01:247066 0 EOF\n", 0},
        {"an inode with a sign", "1: FLOCK  ADVISORY  WRITE 66 fe:01:+247066 0 EOF\n", 0},
        {"an id run into the file", "1: FLOCK  ADVISORY  WRITE 66fe:01:247066 0 EOF\n", 0},
        {"a line cut short", "1: FLOCK  ADVISORY  WRITE 66", 0},
        {"no line ends", "1: FLOCK  ADVISORY  WRITE 66 fe:01:247066 0 EOF", 66},
        {"nothing", "", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(lockHolderIn(c.locks, file, kSelf), c.holder) << c.what;
    // Majors and minors beyond two hex digits, as the kernel writes them.
    const LockedFile wide = lockedFileOf(makedev(0x103, 0x1a2), 5);
    EXPECT_EQ(lockHolderIn("1: FLOCK  ADVISORY  WRITE 9 103:1a2:5 0 EOF\n", wide, kSelf), 9);
}

TEST(LockHolder, AnOpenFilesLockLinesNameTheFilesItHolds)
{
    const LockedFile file = lockedFileOf(makedev(0xfe, 0x01), 247066);
    const LockedFile other = lockedFileOf(makedev(0xfe, 0x01), 247067);
    const std::string head = "pos:\t0\nflags:\t0100000\nmnt_id:\t27\nino:\t247066\n";
    const struct {
        const char* what;
        std::string fdinfo;
        std::vector<LockedFile> held;
    } cases[] = {
        // The id is the process that took the lock: any process that has the file open holds it.
        {"a flock another process took", head + "lock:\t1: FLOCK  ADVISORY  WRITE 15632 fe:01:247066 0 EOF\n", {file}},
        {"an OFD lock naming no process", head + "lock:\t1: OFDLCK ADVISORY  READ  -1 fe:01:247066 0 EOF\n", {file}},
        {"two locks",
         head + "lock:\t1: POSIX  ADVISORY  WRITE 7 fe:01:247067 0 9\n"
                "lock:\t2: POSIX  ADVISORY  WRITE 7 fe:01:247066 0 EOF\n",
         {other, file}},
        {"the file open without a lock", head, {}},
        {"a lock line not marked as one", head + "1: FLOCK  ADVISORY  WRITE 15632 fe:01:247066 0 EOF\n", {}},
        {"a lease", head + "lock:\t1: LEASE  ACTIVE    READ  66 fe:01:247066 0 EOF\n", {}},
        {"text after the inode", head + "lock:\t1: FLOCK  ADVISORY  WRITE 15632 fe:01:247066x 0 EOF\n", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(fdinfoLockedFiles(c.fdinfo), c.held) << c.what;
}

namespace {

// A /proc of the test's own: the table of locks, and the fdinfo texts of each process's open files.
struct ProcTree {
    TempFolder root;

    void table(const std::string& text) const { writeTextFile(root / "locks", text); }
    void process(pid_t pid, const std::vector<std::string>& fdinfos) const
    {
        const std::string folder = root / (std::to_string(pid) + "/fdinfo");
        fs::create_directories(folder);
        for (size_t descriptor = 0; descriptor < fdinfos.size(); ++descriptor)
            writeTextFile(folder + "/" + std::to_string(descriptor), fdinfos[descriptor]);
    }
    ProcessLocks locks(size_t readLimit = kLockHolderReadLimit) const
    {
        ProcessLocks locks;
        locks.procRoot = root.path;
        locks.readLimit = readLimit;
        return locks;
    }
};

// The line of a lock on the file open as `descriptor`, taken by `taker`, as the table writes it.
std::string lockLine(int descriptor, pid_t taker)
{
    struct stat file {};
    fstat(descriptor, &file);
    char line[128];
    snprintf(line, sizeof line, "1: FLOCK  ADVISORY  WRITE %d %02x:%02x:%ju 0 EOF\n", static_cast<int>(taker),
             major(file.st_dev), minor(file.st_dev), static_cast<uintmax_t>(file.st_ino));
    return line;
}

// Ids no process of this system has, above the largest the kernel gives.
constexpr pid_t kTaker = 4194400;
constexpr pid_t kBusy = 4194401;
constexpr pid_t kHolder = 4194402;
constexpr pid_t kLater = 4194403;
// The open files of a process that holds no lock, which a walk reads one by one.
const std::vector<std::string> kUnlockedFiles(30, "pos:\t0\nflags:\t02\n");

std::string ownHolder(pid_t pid)
{
    return "process " + std::to_string(pid) + " of " + messageText(ownerText(geteuid()));
}

}  // namespace

TEST(LockHolder, TheProcessesAreReadOnceForEveryHeldFileOfARun)
{
    TempFolder temp;
    writeTextFile(temp / "a", "");
    writeTextFile(temp / "b", "");
    FileLock a, b;
    a.descriptor = open((temp / "a").c_str(), O_RDONLY | O_CLOEXEC);
    b.descriptor = open((temp / "b").c_str(), O_RDONLY | O_CLOEXEC);
    ProcTree proc;
    // Both taken by a process that has ended: its child holds them, as a client holds its folder.
    proc.table(lockLine(a.descriptor, kTaker) + lockLine(b.descriptor, kTaker));
    proc.process(kBusy, kUnlockedFiles);
    proc.process(kHolder,
                 {"pos:\t0\n", "lock:\t" + lockLine(a.descriptor, kTaker), "lock:\t" + lockLine(b.descriptor, kTaker)});
    ProcessLocks locks = proc.locks();
    EXPECT_EQ(messageText(lockHolderText(a.descriptor, locks)), ownHolder(kHolder));
    const size_t walked = locks.reads;
    EXPECT_GT(walked, kUnlockedFiles.size());
    EXPECT_EQ(messageText(lockHolderText(b.descriptor, locks)), ownHolder(kHolder));
    EXPECT_LT(locks.reads - walked, kUnlockedFiles.size()) << "the processes were read again";
    // What was read is a hint to check, never the answer: the holder let go, and a process that
    // was not there before holds the file now.
    proc.process(kHolder, {"pos:\t0\n", "lock:\t" + lockLine(a.descriptor, kTaker), "pos:\t0\n"});
    proc.process(kLater, {"lock:\t" + lockLine(b.descriptor, kTaker)});
    const size_t before = locks.reads;
    EXPECT_EQ(messageText(lockHolderText(b.descriptor, locks)), ownHolder(kLater));
    EXPECT_LT(locks.reads - before, kUnlockedFiles.size()) << "the processes were read again";
}

TEST(LockHolder, ARunStopsReadingAtItsLimitAndNamesNoProcess)
{
    TempFolder temp;
    writeTextFile(temp / "a", "");
    FileLock a;
    a.descriptor = open((temp / "a").c_str(), O_RDONLY | O_CLOEXEC);
    ProcTree proc;
    proc.table(lockLine(a.descriptor, kTaker));
    proc.process(kBusy, kUnlockedFiles);
    proc.process(kHolder, {"lock:\t" + lockLine(a.descriptor, kTaker)});
    ProcessLocks unbounded = proc.locks();
    EXPECT_EQ(messageText(lockHolderText(a.descriptor, unbounded)), ownHolder(kHolder));
    ProcessLocks bounded = proc.locks(kUnlockedFiles.size() / 2);
    EXPECT_EQ(messageText(lockHolderText(a.descriptor, bounded)), kUnknownLockHolder);
    // Nothing more is read for the rest of the run.
    EXPECT_EQ(messageText(lockHolderText(a.descriptor, bounded)), kUnknownLockHolder);
    EXPECT_EQ(bounded.reads, bounded.readLimit);
}

namespace {

// How the process that takes the lock keeps it: itself, or through a child it hands the lock to,
// as a launcher hands its lock to the client: ending at once, or letting go of the lock and running on.
enum class Keeping { kItself, kThroughAChildAndEnds, kThroughAChildAndRunsOn };

// Another process holding `path` exclusively until it is destroyed; `holdingPid` is the process
// that has the lock then, `pid` the one that took it.
struct HoldingProcess {
    HoldingProcess(const std::string& path, Keeping keeping)
    {
        int ready[2];
        int release[2];
        if (pipe(ready) != 0 || pipe(release) != 0)
            return;
        pid = fork();
        if (pid == 0) {
            close(ready[0]);
            close(release[1]);
            const int held = open(path.c_str(), O_RDONLY);
            // Waits for the child of an earlier holder, which lets go once it has seen its release.
            if (held < 0 || flock(held, LOCK_EX) != 0)
                _exit(1);
            const pid_t keeper = keeping == Keeping::kItself ? getpid() : fork();
            if (keeper != 0) {
                if (keeper != getpid())
                    close(held);
                if (write(ready[1], &keeper, sizeof keeper) != sizeof keeper || keeping == Keeping::kThroughAChildAndEnds)
                    _exit(0);
            }
            char end = 0;
            _exit(read(release[0], &end, 1) < 0 ? 1 : 0);
        }
        close(ready[1]);
        close(release[0]);
        holding = read(ready[0], &holdingPid, sizeof holdingPid) == sizeof holdingPid;
        close(ready[0]);
        releaseEnd = release[1];
        if (keeping == Keeping::kThroughAChildAndEnds)
            waitpid(pid, nullptr, 0);
    }
    ~HoldingProcess()
    {
        close(releaseEnd);
        if (pid > 0)
            waitpid(pid, nullptr, 0);
    }

    pid_t pid = -1;
    pid_t holdingPid = -1;
    bool holding = false;
    int releaseEnd = -1;
};

std::string namedHolder(pid_t pid)
{
    return "process " + std::to_string(pid) + " of " + messageText(ownerText(geteuid()));
}

}  // namespace

TEST(LockHolder, ALockAnotherProcessHoldsNamesItWhereItIsStillThere)
{
    TempFolder temp;
    const std::string lockPath = packageLockPath(temp / "zemc-1.zip");
    const std::string folder = temp / "zemc-1.zip-cache";
    writeTextFile(lockPath, "");
    fs::create_directory(folder);
    {
        const HoldingProcess holder(lockPath, Keeping::kItself);
        ASSERT_TRUE(holder.holding);
        FileLock waited;
        EXPECT_EQ(lockPackage(lockPath, 0, waited), ETIMEDOUT);
        EXPECT_EQ(messageText(waited.holder), namedHolder(holder.pid));
    }
    {
        const HoldingProcess holder(folder, Keeping::kItself);
        ASSERT_TRUE(holder.holding);
        FileLock inUse;
        FolderCheck check;
        EXPECT_EQ(lockFolderInUse(folder, inUse, check), EWOULDBLOCK);
        EXPECT_EQ(messageText(inUse.holder), namedHolder(holder.pid));
    }
    // The process the table names has ended, or let go of the lock: the one that holds it now is
    // found by its open files.
    for (const Keeping keeping : {Keeping::kThroughAChildAndEnds, Keeping::kThroughAChildAndRunsOn}) {
        const HoldingProcess holder(folder, keeping);
        ASSERT_TRUE(holder.holding);
        FileLock change;
        EXPECT_EQ(lockFolderForChange(folder, change), EWOULDBLOCK);
        EXPECT_EQ(messageText(change.holder), namedHolder(holder.holdingPid));
    }
    // This process's own lock, on another descriptor, names no other process.
    FileLock own;
    ASSERT_EQ(lockPackage(lockPath, 0, own), 0);
    FileLock second;
    EXPECT_EQ(lockPackage(lockPath, 0, second), ETIMEDOUT);
    EXPECT_EQ(messageText(second.holder), kUnknownLockHolder);
}
