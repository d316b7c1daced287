/*
 * Tests the per-package lock file: lockPackage makes or opens the file named by packageLockPath
 * and locks it. It answers 0, ETIMEDOUT when another FileLock holds the file, ENOENT when another
 * user's folder sits where the root should be, or kUnusableLockFile, whose reason
 * unusableLockFileMessage spells out. The mode a lock file gets depends on whether its root is
 * private to the user, which isPrivateFolderFor decides from stat fields. Tests that need other
 * users require root and lock in a child through runAs, reading the result from its exit code,
 * while two tests install hooks that run inside lockPackage.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "runtime/folderowner.h"
#include "runtime/packagelock.h"
#include "capturedlog.h"
#include "otheruser.h"
#include "tempfolder.h"

TEST(PackageLock, ASecondLockWaitsForTheFirstAndTakesItOnceReleased)
{
    TempFolder temp;
    const std::string path = packageLockPath(temp / "zemc-1.zip");
    FileLock first;
    // The second argument is 0 throughout, and with it a held lock gives ETIMEDOUT instead of
    // blocking the test.
    ASSERT_EQ(lockPackage(path, 0, first), 0);
    struct stat info {};
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    // Outside a private root a lock file is readable by all, so other users' runs can open and
    // lock the same file.
    EXPECT_EQ(info.st_mode & 07777, 0644u);

    FileLock second;
    EXPECT_EQ(lockPackage(path, 0, second), ETIMEDOUT);
    EXPECT_FALSE(second.held());
    // lockIfFree also fails while the first lock is held.
    EXPECT_FALSE(lockIfFree(path, second));

    first.release();
    // The same FileLock that failed takes the lock once it is free, so a failed attempt leaves it
    // reusable.
    EXPECT_EQ(lockPackage(path, 0, second), 0);
    EXPECT_TRUE(second.held());
}

TEST(PackageLock, ALockFileReplacedWhileHeldDoesNotExcludeTheNextRun)
{
    TempFolder temp;
    const std::string path = packageLockPath(temp / "zemc-1.zip");
    FileLock stale;
    ASSERT_EQ(lockPackage(path, 0, stale), 0);
    // Cleaning removed the lock file under the holder: the next run locks the new file.
    ASSERT_EQ(unlink(path.c_str()), 0);
    FileLock next;
    // The stale lock stays on the removed file, so the new file made at the path is free.
    EXPECT_EQ(lockPackage(path, 0, next), 0);
}

TEST(PackageLock, ALinkInPlaceOfTheLockFileIsNeverFollowed)
{
    TempFolder temp;
    const std::string target = temp / "elsewhere";
    const std::string path = packageLockPath(temp / "zemc-1.zip");
    ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0);
    FileLock lock;
    // The link is refused as unusable rather than followed, and its target is never created.
    EXPECT_EQ(lockPackage(path, 0, lock), kUnusableLockFile);
    EXPECT_NE(access(target.c_str(), F_OK), 0);
}

TEST(PackageLock, LockIfFreeNeedsAnExistingFile)
{
    TempFolder temp;
    FileLock lock;
    // lockIfFree does not make a missing file, so it fails there; it succeeds on an existing
    // unlocked file.
    EXPECT_FALSE(lockIfFree(temp / "missing", lock));
    writeTextFile(temp / "present", "x");
    EXPECT_TRUE(lockIfFree(temp / "present", lock));
}

TEST(PackageLock, PrivateDownloadNames)
{
    std::string made = privateDownloadPattern("/cache/zemc-1.zip");
    EXPECT_EQ(made, "/cache/zemc-1.zip.part-XXXXXX");
    // Going by these cases, a private name needs text before ".part-", exactly six characters
    // after it and no slash among them; the pattern's own "XXXXXX" form counts too.
    const struct {
        const char* name;
        bool isPrivate;
    } cases[] = {
        {"zemc-1.zip.part-a1B2c3", true},  {"zemc-1.xml.part-XXXXXX", true}, {"zemc-1.zip.part", false},
        {"zemc-1.zip.part-abc", false},    {"zemc-1.zip.part-ab/c12", false}, {".part-abcdef", false},
        {"zemc-1.zip.part-abcdefg", false}, {"zemc-1.zip", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(isPrivateDownloadName(c.name), c.isPrivate) << c.name;
}

TEST(PackageLock, ALockFileIsMadeForEveryUserOfASharedRootWhateverTheUmask)
{
    TempFolder temp;
    const std::string path = packageLockPath(temp / "zemc-1.zip");
    // A umask of 077 would strip group and other read bits from a plainly created file, yet the
    // file still ends up 0644; the umask is put back before the assert so a failure cannot leave
    // it changed.
    const mode_t mask = umask(077);
    FileLock lock;
    const int result = lockPackage(path, 0, lock);
    umask(mask);
    ASSERT_EQ(result, 0);
    struct stat info {};
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0644u);
}

TEST(PackageLock, ALockFileThatCannotServeStopsTheRunByNameAndOwner)
{
    TempFolder temp;
    const std::string path = packageLockPath(temp / "zemc-1.zip");
    const std::string rootsFile = "is no regular file (owner " + messageText(ownerText(0)) + ")";
    const struct {
        const char* what;
        std::function<void()> plant;
        std::string reason;
    } plants[] = {
        {"a pipe", [&] { mkfifo(path.c_str(), 0644); }, rootsFile},
        {"a folder", [&] { mkdir(path.c_str(), 0755); }, rootsFile},
    };
    // remove_all also clears a folder left by the previous plant before the next one is made.
    for (const auto& plant : plants) {
        std::filesystem::remove_all(path);
        plant.plant();
        FileLock lock;
        EXPECT_EQ(lockPackage(path, 0, lock), kUnusableLockFile) << plant.what;
        EXPECT_FALSE(lock.held()) << plant.what;
        const std::string message = messageText(unusableLockFileMessage(path));
        // rfind from position 0 checks that the message starts with this prefix; the text after
        // the comma is not checked.
        EXPECT_EQ(message.rfind("The lock file " + path + " " + plant.reason + ", ", 0), 0u) << message;
    }
}

TEST(PackageLock, OnlyAFolderOfAUserOwnThatNobodyElseMayWriteIsPrivate)
{
    constexpr uid_t kUser = 1000;
    constexpr gid_t kOwnGroup = 1000;
    constexpr gid_t kOtherGroup = 100;
    // Per this table, the folder must belong to the user and be writable by no one else; sticky
    // 01777 and root's folders are not private, even when the user is 0. Group write is allowed
    // only when groupIsPrivate is set and the folder's group is the user's own.
    const struct {
        uid_t owner;
        gid_t group;
        mode_t mode;
        uid_t user;
        bool groupIsPrivate;
        bool isPrivate;
    } cases[] = {
        {kUser, kOwnGroup, S_IFDIR | 0755, kUser, false, true},
        {kUser, kOwnGroup, S_IFDIR | 0700, kUser, false, true},
        {kUser, kOwnGroup, S_IFDIR | 0775, kUser, false, false},
        {kUser, kOwnGroup, S_IFDIR | 01777, kUser, false, false},
        {0, 0, S_IFDIR | 0755, kUser, false, false},
        {0, 0, S_IFDIR | 0755, 0, false, false},
        {2000, kOwnGroup, S_IFDIR | 0700, kUser, false, false},
        // A group of the user's alone writes for the user only.
        {kUser, kOwnGroup, S_IFDIR | 0775, kUser, true, true},
        {kUser, kOtherGroup, S_IFDIR | 0775, kUser, true, false},
        {kUser, kOwnGroup, S_IFDIR | 0777, kUser, true, false},
    };
    for (const auto& c : cases) {
        struct stat info {};
        info.st_uid = c.owner;
        info.st_gid = c.group;
        info.st_mode = c.mode;
        // Only owner, group and mode are set; the other stat fields stay zero.
        EXPECT_EQ(isPrivateFolderFor(info, TrustedIds{c.user, kOwnGroup, c.groupIsPrivate}), c.isPrivate)
            << c.owner << " " << c.group << " " << std::oct << c.mode << " " << c.user << " " << c.groupIsPrivate;
    }
}

namespace {

constexpr uid_t kUser = 65534;
constexpr uid_t kOtherUser = 65533;

void plantFile(const std::string& path, mode_t mode, uid_t owner)
{
    // The file is written first so chmod and chown act on one that exists; its group gets the same
    // number as the owner.
    writeTextFile(path, "");
    chmod(path.c_str(), mode);
    chown(path.c_str(), owner, owner);
}

mode_t modeOf(const std::string& path)
{
    struct stat info {};
    // A missing file reads as mode 0, which matches no expected mode.
    return stat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

}  // namespace

TEST(PackageLock, InAPrivateRootLockFilesAreTheUsersAloneElsewhereAnotherUsersReadableOneServes)
{
    ASSERT_EQ(geteuid(), 0u) << "runs as other users need root";
    TempFolder temp;
    // folderOfUser makes "own" kUser's and lets everyone pass through temp, so the child running
    // as kUser can reach it; shared is set with chmod as well because mkdir's mode is cut by the
    // umask.
    const std::string own = folderOfUser(temp, "own", kUser);
    const std::string shared = temp / "shared";
    mkdir(shared.c_str(), 01777);
    chmod(shared.c_str(), 01777);
    const struct {
        const char* what;
        std::string folder;
        std::function<void(const std::string&)> plant;
        int result;
        std::string reason;
        mode_t mode;
    } cases[] = {
        {"a new one in a private root", own, [](const std::string&) {}, 0, "", 0600},
        {"the user's 0644 one in a private root", own, [](const std::string& p) { plantFile(p, 0644, kUser); }, 0,
         "", 0600},
        {"another user's readable one in a private root", own,
         [](const std::string& p) { plantFile(p, 0644, kOtherUser); }, kUnusableLockFile,
         "belongs to " + messageText(ownerText(kOtherUser)), 0644},
        {"a new one in a shared root", shared, [](const std::string&) {}, 0, "", 0644},
        {"another user's readable one in a shared root", shared,
         [](const std::string& p) { plantFile(p, 0644, kOtherUser); }, 0, "", 0644},
        {"another user's unreadable one in a shared root", shared,
         [](const std::string& p) { plantFile(p, 0600, kOtherUser); }, kUnusableLockFile,
         "cannot be read (owner " + messageText(ownerText(kOtherUser)) + ")", 0600},
    };
    for (const auto& c : cases) {
        const std::string path = packageLockPath(c.folder + "/zemc-1.zip");
        // The previous case's file is cleared, and the plant runs as root so chown can hand the
        // file to another user.
        std::filesystem::remove(path);
        c.plant(path);
        const int result = runAs(kUser, [&] {
            // umask 0 in the child, so the modes checked come from lockPackage alone; the child
            // answers 1 for a wrong result and 2 for a wrong refusal reason.
            umask(0);
            FileLock lock;
            const int locked = lockPackage(path, 0, lock);
            if (locked != c.result)
                return 1;
            const std::string refusal = "The lock file " + path + " " + c.reason + ", ";
            if (locked == kUnusableLockFile && messageText(unusableLockFileMessage(path)).rfind(refusal, 0) != 0)
                return 2;
            return 0;
        });
        EXPECT_EQ(result, 0) << c.what;
        // Read in the parent after the child has ended, so it shows what the run left on disk.
        EXPECT_EQ(modeOf(path), c.mode) << c.what;
    }
}

// A root that a cleaning removed while a run waited, made anew by another user in the sticky folder
// that holds it: the run takes no lock there and makes nothing in it.
TEST(PackageLock, NoLockIsTakenOrMadeInAFolderOfAnotherUsersInTheRootsPlace)
{
    ASSERT_EQ(geteuid(), 0u) << "another user's folder needs root";
    TempFolder temp;
    const std::string shared = temp / "shared";
    mkdir(shared.c_str(), 01777);
    chmod(shared.c_str(), 01777);
    const std::string theirs = shared + "/runtimes";
    // theirs sits where the root would be: world-writable and owned by kOtherUser.
    mkdir(theirs.c_str(), 0777);
    chmod(theirs.c_str(), 0777);
    chown(theirs.c_str(), kOtherUser, kOtherUser);
    // The capture starts before the call, so the refusal logged during lockPackage is seen.
    CapturedLog log;
    FileLock lock;
    EXPECT_EQ(lockPackage(packageLockPath(theirs + "/zemc-1.zip"), 0, lock), ENOENT);
    EXPECT_FALSE(lock.held());
    // is_empty shows that lockPackage made no lock file in the other user's folder.
    EXPECT_TRUE(std::filesystem::is_empty(theirs));
    EXPECT_NE(log.text().find("The folder " + theirs + "/ belongs to " + messageText(ownerText(kOtherUser))),
              std::string::npos)
        << log.text();
}

namespace {

int hookCalls = 0;

// Another run's cleaning removes the lock file between this run's open and its lock, and a third
// run makes a new one.
void replaceLockFile(const std::string& lockPath)
{
    // Only the first call swaps the file; later calls, which come from lockPackage opening again,
    // are just counted.
    if (hookCalls++ > 0)
        return;
    unlink(lockPath.c_str());
    // After the unlink and the new write, the path names a different file from the one this run
    // opened.
    writeTextFile(lockPath, "");
}

}  // namespace

TEST(PackageLock, TheLockHeldIsAlwaysOnTheFileAtTheLockPath)
{
    TempFolder temp;
    const std::string path = packageLockPath(temp / "zemc-1.zip");
    hookCalls = 0;
    // The hook runs inside lockPackage after each open; it is cleared before the assert so a
    // failure cannot leave it set for other tests.
    setLockOpenedHook(replaceLockFile);
    FileLock lock;
    const int result = lockPackage(path, 0, lock);
    setLockOpenedHook(nullptr);
    ASSERT_EQ(result, 0);
    // Two or more calls show that lockPackage noticed the swap and opened the path again.
    EXPECT_GE(hookCalls, 2) << "the swapped file was opened again";
    EXPECT_TRUE(descriptorIsAtPath(lock.descriptor, path));
    FileLock other;
    // ETIMEDOUT for a second lock confirms the held lock is on the file now at the path, not on
    // the removed one.
    EXPECT_EQ(lockPackage(path, 0, other), ETIMEDOUT);
}

namespace {

mode_t modeWhenCreated = 0;

void noteModeWhenCreated(const std::string& lockPath)
{
    // Runs inside lockPackage right after the file is made, so a wider mode that is narrowed later
    // would still be seen.
    modeWhenCreated = modeOf(lockPath);
}

}  // namespace

TEST(PackageLock, APrivateLockFileIsNeverOpenToOthersEvenRightAfterItIsMade)
{
    ASSERT_EQ(geteuid(), 0u) << "a private root needs a user other than root";
    TempFolder temp;
    const std::string path = packageLockPath(folderOfUser(temp, "own", kUser) + "/zemc-1.zip");
    // The hook is set inside the child, so the parent's hook state stays unchanged; with umask 0,
    // any mode other than 0600 at creation gives exit 2.
    const int result = runAs(kUser, [&] {
        umask(0);
        setLockFileCreatedHook(noteModeWhenCreated);
        FileLock lock;
        const int locked = lockPackage(path, 0, lock);
        setLockFileCreatedHook(nullptr);
        return locked != 0 ? 1 : modeWhenCreated == 0600 ? 0 : 2;
    });
    EXPECT_EQ(result, 0);
}
