#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <sys/stat.h>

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
