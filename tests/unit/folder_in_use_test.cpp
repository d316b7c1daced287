#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "runtime/folderowner.h"
#include "runtime/packagelock.h"
#include "runtime/privatefolder.h"
#include "otheruser.h"
#include "tempfolder.h"

namespace fs = std::filesystem;

namespace {

constexpr uid_t kUser = 65534;

std::string folderForHook;
int hookCalls = 0;

// A cleaning removes the folder between its open and its lock, once.
void removeFolderOnce(const std::string& path)
{
    if (hookCalls++ == 0)
        fs::remove_all(path);
}

// Another run puts a new folder in place of the one opened, between its open and its lock, once.
void swapFolderOnce(const std::string& path)
{
    if (hookCalls++ > 0 || path != folderForHook)
        return;
    fs::rename(path, path + ".old");
    fs::create_directory(path);
}

// Whether another process could take the exclusive lock on what `path` names now.
bool exclusivelyFree(const std::string& path)
{
    FileLock probe;
    return lockIfFree(path, probe);
}

}  // namespace

TEST(FolderInUse, APrivateFolderRemovedBeforeItsLockIsMadeAgainAndTheOneHeldIsAtItsPath)
{
    TempFolder temp;
    hookCalls = 0;
    setLockOpenedHook(removeFolderOnce);
    PrivateFolder folder;
    const int result = makePrivateFolder(temp / "p.zip-cache", folder);
    setLockOpenedHook(nullptr);
    ASSERT_EQ(result, 0);
    EXPECT_GE(hookCalls, 2);
    EXPECT_TRUE(fs::is_directory(privateFolderName(folder)));
    EXPECT_TRUE(descriptorIsAtPath(folder.lock.descriptor, privateFolderName(folder)));
}

TEST(FolderInUse, AFolderReplacedBeforeItsLockIsNotHeld)
{
    TempFolder temp;
    const std::string path = temp / "p.zip-cache";
    fs::create_directory(path);
    folderForHook = path;
    hookCalls = 0;
    setLockOpenedHook(swapFolderOnce);
    FileLock lock;
    FolderCheck check;
    const int result = lockFolderInUse(path, lock, check);
    setLockOpenedHook(nullptr);
    EXPECT_EQ(result, ENOENT);
    EXPECT_FALSE(lock.held());
}

TEST(FolderInUse, AFolderJustPutInPlaceIsHeldSharedSoAnotherRunMayUseItButNoneReplaceIt)
{
    TempFolder temp;
    const std::string path = temp / "p.zip-cache";
    for (const bool folderInPlace : {false, true}) {
        if (folderInPlace)
            fs::create_directories(path);
        PrivateFolder folder;
        ASSERT_EQ(makePrivateFolder(path, folder), 0);
        FileLock inPlace;
        ASSERT_EQ(putFolderInPlace(folder, path, 0755, inPlace), 0);
        FileLock second;
        FolderCheck check;
        EXPECT_EQ(lockFolderInUse(path, second, check), 0) << folderInPlace;
        FileLock change;
        EXPECT_EQ(lockFolderForChange(path, change), EWOULDBLOCK) << folderInPlace;
    }
}

// In a root of the user's own, the lock is on a 0600 file beside the folder: another user who can
// open the folder and hold it changes nothing, and nobody else can open the lock file.
TEST(FolderInUse, InAPrivateRootTheLockIsAFileBesideTheFolderThatOnlyTheUserCanOpen)
{
    ASSERT_EQ(geteuid(), 0u) << "runs as another user need root";
    TempFolder temp;
    const std::string path = folderOfUser(temp, "root/p.zip-cache", kUser);
    const int seized = open(path.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_EQ(flock(seized, LOCK_EX | LOCK_NB), 0);
    const int result = runAs(kUser, [&] {
        umask(0);
        FileLock inUse;
        FolderCheck check;
        if (lockFolderInUse(path, inUse, check) != 0)
            return 1;
        if (exclusivelyFree(inUseLockPath(path)))
            return 2;
        inUse.release();
        PrivateFolder folder;
        FileLock inPlace;
        if (makePrivateFolder(path, folder) != 0 || putFolderInPlace(folder, path, 0755, inPlace) != 0)
            return 3;
        FileLock second;
        return lockFolderInUse(path, second, check) == 0 && !exclusivelyFree(inUseLockPath(path)) ? 0 : 4;
    });
    close(seized);
    EXPECT_EQ(result, 0);
    struct stat info {};
    ASSERT_EQ(stat(inUseLockPath(path).c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    EXPECT_EQ(info.st_uid, kUser);
}

namespace {

// Another run puts a new in-use lock file in place of the one opened, before it is locked, once.
void swapInUseFileOnce(const std::string& path)
{
    if (hookCalls++ > 0 || path != folderForHook)
        return;
    const std::string lockPath = inUseLockPath(path);
    fs::rename(lockPath, lockPath + ".old");
    writeTextFile(lockPath, "");
    chmod(lockPath.c_str(), 0600);
}

}  // namespace

// As the same swap in a root of the user's own, where the lock is on the file beside the folder:
// both must still be the ones at their paths once locked.
TEST(FolderInUse, InAPrivateRootAFolderOrItsLockFileReplacedBeforeTheLockIsNotHeld)
{
    ASSERT_EQ(geteuid(), 0u) << "a private root needs a user other than root";
    TempFolder temp;
    const struct {
        const char* swapped;
        LockOpenedHook hook;
    } cases[] = {{"the folder", swapFolderOnce}, {"its lock file", swapInUseFileOnce}};
    for (const auto& c : cases) {
        fs::remove_all(temp / "root");
        const std::string path = folderOfUser(temp, "root/p.zip-cache", kUser);
        folderForHook = path;
        hookCalls = 0;
        const int result = runAs(kUser, [&] {
            setLockOpenedHook(c.hook);
            FileLock lock;
            FolderCheck check;
            const int locked = lockFolderInUse(path, lock, check);
            if (hookCalls == 0)
                return 1;
            return locked == ENOENT && !lock.held() ? 0 : 2;
        });
        EXPECT_EQ(result, 0) << c.swapped;
    }
}
