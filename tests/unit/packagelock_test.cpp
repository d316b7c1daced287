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
#include "tempfolder.h"

TEST(PackageLock, ASecondLockWaitsForTheFirstAndTakesItOnceReleased)
{
    TempFolder temp;
    const std::string path = packageLockPath(temp / "zemc-1.zip");
    FileLock first;
    ASSERT_EQ(lockPackage(path, 0, first), 0);
    struct stat info {};
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0644u);

    FileLock second;
    EXPECT_EQ(lockPackage(path, 0, second), ETIMEDOUT);
    EXPECT_FALSE(second.held());
    EXPECT_FALSE(lockIfFree(path, second));

    first.release();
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
    EXPECT_EQ(lockPackage(path, 0, next), 0);
}

TEST(PackageLock, ALinkInPlaceOfTheLockFileIsNeverFollowed)
{
    TempFolder temp;
    const std::string target = temp / "elsewhere";
    const std::string path = packageLockPath(temp / "zemc-1.zip");
    ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0);
    FileLock lock;
    EXPECT_EQ(lockPackage(path, 0, lock), kUnusableLockFile);
    EXPECT_NE(access(target.c_str(), F_OK), 0);
}

TEST(PackageLock, LockIfFreeNeedsAnExistingFile)
{
    TempFolder temp;
    FileLock lock;
    EXPECT_FALSE(lockIfFree(temp / "missing", lock));
    writeTextFile(temp / "present", "x");
    EXPECT_TRUE(lockIfFree(temp / "present", lock));
}

TEST(PackageLock, PrivateDownloadNames)
{
    std::string made = privateDownloadPattern("/cache/zemc-1.zip");
    EXPECT_EQ(made, "/cache/zemc-1.zip.part-XXXXXX");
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
    ASSERT_EQ(geteuid(), 0u) << "planting another user's file needs root";
    constexpr uid_t kOtherUser = 65534;
    TempFolder temp;
    const std::string path = packageLockPath(temp / "zemc-1.zip");
    const struct {
        const char* what;
        std::function<void()> plant;
        std::string reason;
    } plants[] = {
        {"another user's private file",
         [&] {
             writeTextFile(path, "");
             chmod(path.c_str(), 0600);
             chown(path.c_str(), kOtherUser, kOtherUser);
         },
         "belongs to " + ownerText(kOtherUser)},
        {"a pipe", [&] { mkfifo(path.c_str(), 0644); }, "is no regular file (owner " + ownerText(0) + ")"},
        {"a folder", [&] { mkdir(path.c_str(), 0755); }, "is no regular file (owner " + ownerText(0) + ")"},
    };
    for (const auto& plant : plants) {
        std::filesystem::remove_all(path);
        plant.plant();
        FileLock lock;
        EXPECT_EQ(lockPackage(path, 0, lock), kUnusableLockFile) << plant.what;
        EXPECT_FALSE(lock.held()) << plant.what;
        EXPECT_EQ(unusableLockFileMessage(path).rfind("The lock file " + path + " " + plant.reason + ", ", 0), 0u)
            << unusableLockFileMessage(path);
    }
}

namespace {

int hookCalls = 0;

// Another run's cleaning removes the lock file between this run's open and its lock, and a third
// run makes a new one.
void replaceLockFile(const std::string& lockPath)
{
    if (hookCalls++ > 0)
        return;
    unlink(lockPath.c_str());
    writeTextFile(lockPath, "");
}

}  // namespace

TEST(PackageLock, TheLockHeldIsAlwaysOnTheFileAtTheLockPath)
{
    TempFolder temp;
    const std::string path = packageLockPath(temp / "zemc-1.zip");
    hookCalls = 0;
    setLockOpenedHook(replaceLockFile);
    FileLock lock;
    const int result = lockPackage(path, 0, lock);
    setLockOpenedHook(nullptr);
    ASSERT_EQ(result, 0);
    EXPECT_GE(hookCalls, 2) << "the swapped file was opened again";
    EXPECT_TRUE(descriptorIsAtPath(lock.descriptor, path));
    FileLock other;
    EXPECT_EQ(lockPackage(path, 0, other), ETIMEDOUT);
}
