/*
 * Checks the cache cleaning against real files in a temporary runtime root and config folder. Each
 * test plants launcher and runtime entries, symlinks, flock-held files or entries of another uid,
 * then calls cleanupCache and checks both what is left on disk and what the launcher log says.
 * setEntryExaminedHook and setRemovalStepHook run test code between the cleaning's own steps. That
 * lets a test swap, replace or probe an entry at exactly that moment. The hooks read file-scope
 * globals, and most of them clear their trigger so they act only once.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/file.h>
#include <unistd.h>
#include <filesystem>
#include <string>

#include "core/files.h"
#include "runtime/cachecleaning.h"
#include "runtime/folderowner.h"
#include "runtime/packagelock.h"
#include "runtime/privatefolder.h"
#include "otheruser.h"
#include "runtimetesting.h"

namespace fs = std::filesystem;

namespace {

// Path of a package lock file that two removal-step hooks act on or probe; tests set it before
// cleanupCache and clear it afterwards.
std::string lockPathForHook;

// A runtime root and a config folder apart, each with launcher and runtime entries; `outside`
// holds what links point to, which must survive every cleaning.
class CacheCleaningTest : public RuntimeTest {
protected:
    // root and config are joined to entry names with no separator, so both values from
    // params.storage end in '/'; temp / "outside" has none, which is why the outside paths add
    // "/folder".
    void SetUp() override
    {
        RuntimeTest::SetUp();
        root = params.storage.binaryStorageFolder;
        config = params.storage.configFolder;
        outside = temp / "outside";
        // The targets of every link the tests make; each test that links to them expects them
        // untouched.
        fs::create_directories(outside + "/folder");
        writeTextFile(outside + "/folder/keep", "keep");
        writeTextFile(outside + "/file.zip", "keep");
        // Both folders get the same launcher cache folder, an upper-case runtime archive (to
        // exercise case-insensitive matching) and a runtime descriptor, so both are cleaning
        // candidates.
        for (const std::string& folder : {root, config}) {
            fs::create_directories(folder + "zemlauncher-12.6-linux-x64.zip-cache/bin");
            writeTextFile(folder + "zemlauncher-12.6-linux-x64.zip-cache/bin/zemlauncher", "x");
            writeTextFile(folder + "ZEMC-X.ZIP", "zip");
            writeTextFile(folder + "zemc-x.xml", "xml");
        }
        // Lives only in the root and matches no cache prefix as a whole name.
        writeTextFile(root + "zemc-x.zip.downloaderror", "refusal");
    }

    // Makes a symlink at `path` pointing to `target`; create_symlink works for folder and file
    // targets alike.
    void link(const std::string& target, const std::string& path) { fs::create_symlink(target, path); }

    std::string root;
    std::string config;
    std::string outside;
};

}  // namespace

// Kinds come from a case-insensitive name prefix. "ZemLauncher-12.zip" is a launcher entry and
// "ZEMC-X.ZIP" a runtime one. "zemlauncher.log" and "zemcx" lack the dash after the prefix and are
// not entries.
TEST(CacheEntryKinds, PrefixesMatchInAnyCase)
{
    EXPECT_STREQ(cacheEntryKind("ZemLauncher-12.zip"), "launcher");
    EXPECT_STREQ(cacheEntryKind("ZEMC-X.ZIP"), "runtime");
    EXPECT_EQ(cacheEntryKind("zemlauncher.log"), nullptr);
    EXPECT_EQ(cacheEntryKind("zemcx"), nullptr);
}

TEST_F(CacheCleaningTest, EmptiedFoldersGoWithTheirCacheEntries)
{
    // Not quiet, so each removal is logged with the entry's kind; the root itself goes once it
    // holds only cache entries.
    cleanupCache(&params, false);
    EXPECT_FALSE(fs::exists(root));
    EXPECT_FALSE(fs::exists(config));
    const std::string log = logText();
    EXPECT_NE(log.find("Deleting launcher cache directory: " + root + "zemlauncher-12.6-linux-x64.zip-cache (0)"),
              std::string::npos);
    EXPECT_NE(log.find("Deleting runtime file: " + root + "ZEMC-X.ZIP (0)"), std::string::npos);
    EXPECT_NE(log.find("Deleting root cache directory: " + root + " (0)"), std::string::npos);
}

TEST_F(CacheCleaningTest, AForeignFileKeepsItsFolderAndTheConfigFolder)
{
    // A file matching no cache prefix, which keeps the root alive.
    writeTextFile(root + "notes.txt", "mine");
    cleanupCache(&params, false);
    EXPECT_TRUE(fs::exists(root + "notes.txt"));
    // Other files of the cache stay when their folder does.
    EXPECT_TRUE(fs::exists(root + "zemc-x.zip.downloaderror"));
    EXPECT_FALSE(fs::exists(root + "ZEMC-X.ZIP"));
    EXPECT_FALSE(fs::exists(root + "zemlauncher-12.6-linux-x64.zip-cache"));
    // The config folder holds no foreign file yet still stays, while its own cache entries go.
    EXPECT_TRUE(fs::exists(config));
    EXPECT_FALSE(fs::exists(config + "zemc-x.xml"));
}

TEST_F(CacheCleaningTest, LinksAreRemovedAndTheirTargetsKept)
{
    // Links in three places: as a launcher entry in the root, as a runtime entry in the root, and
    // inside a package folder that is being removed. A fourth goes in the config folder. Each link
    // must be removed without following it.
    link(outside + "/folder", root + "zemlauncher-13-linux-x64.zip-cache");
    link(outside + "/file.zip", root + "zemc-linked.zip");
    link(outside + "/folder", root + "zemlauncher-12.6-linux-x64.zip-cache/bin/escape");
    link(outside, config + "zemc-folder");
    // The second argument asks for a quiet run, which is why no "Deleting" line may appear.
    cleanupCache(&params, true);
    EXPECT_TRUE(fs::exists(outside + "/folder/keep"));
    EXPECT_TRUE(fs::exists(outside + "/file.zip"));
    EXPECT_FALSE(fs::exists(root));
    EXPECT_FALSE(fs::exists(config));
    // Quiet: nothing logged.
    EXPECT_EQ(logText().find("Deleting"), std::string::npos);
}

TEST_F(CacheCleaningTest, ARootThatIsALinkIsUnlinkedAndItsTargetKept)
{
    // The root (temp/runtimes, as the link name shows) becomes a link to the real folder; cleaning
    // must drop the link and still clean cache entries in the target, keeping the non-entry file.
    fs::rename(root, temp / "real-root");
    link(temp / "real-root", temp / "runtimes");
    writeTextFile(temp / "real-root/zemc-x.zip.downloaderror", "refusal");
    cleanupCache(&params, true);
    EXPECT_FALSE(fs::exists(temp / "runtimes"));
    EXPECT_TRUE(fs::exists(temp / "real-root/zemc-x.zip.downloaderror"));
    EXPECT_FALSE(fs::exists(temp / "real-root/ZEMC-X.ZIP"));
}

TEST_F(CacheCleaningTest, SecureInstallationIsNotTouched)
{
    // secureMode 3 together with installDir equal to the root marks the root as the secure
    // installation; its entries stay, yet the config folder is still removed.
    params.storage.secureMode = 3;
    params.storage.installDir = root;
    cleanupCache(&params, false);
    EXPECT_TRUE(fs::exists(root + "ZEMC-X.ZIP"));
    EXPECT_FALSE(fs::exists(config));
}

TEST_F(CacheCleaningTest, TheHomeFolderAsRuntimeRootIsNeverRemovedWhole)
{
    // With HOME at the root, the cleaning removes the entries inside but never the folder itself.
    setenv("HOME", root.c_str(), 1);
    cleanupCache(&params, false);
    EXPECT_TRUE(fs::exists(root));
    EXPECT_FALSE(fs::exists(root + "ZEMC-X.ZIP"));
}

TEST(FilesRemoval, ALinkAtTheTopIsUnlinkedNotFollowed)
{
    TempFolder temp;
    fs::create_directories(temp / "target");
    writeTextFile(temp / "target/keep", "keep");
    fs::create_directory_symlink(temp / "target", temp / "link");
    // A trailing slash would make path resolution go through the link; removeDirectoryRecursive
    // still removes only the link and returns 0. A missing path gives -1.
    EXPECT_EQ(removeDirectoryRecursive((temp / "link/").c_str()), 0);
    EXPECT_FALSE(fs::is_symlink(temp / "link"));
    EXPECT_TRUE(fs::exists(temp / "target/keep"));
    EXPECT_EQ(removeDirectoryRecursive((temp / "missing").c_str()), -1);
}

namespace {

// A lock another run holds on `path`, as long as the object lives.
struct HeldByAnotherRun {
    // A run holds a lock file or a private entry exclusively; a client its runtime folder shared.
    explicit HeldByAnotherRun(const std::string& path, int operation = LOCK_EX)
        : descriptor(open(path.c_str(), O_RDONLY | O_CLOEXEC))
    {
        // open can fail, leaving descriptor negative and no lock; tests check descriptor with
        // ASSERT_GE before relying on the lock. flock locks belong to the open file description,
        // so the cleaning's own open of the same path conflicts even inside this process.
        if (descriptor >= 0)
            flock(descriptor, operation);
    }
    // Closing the only descriptor releases the flock, so the lock lasts exactly as long as the
    // object.
    ~HeldByAnotherRun()
    {
        if (descriptor >= 0)
            close(descriptor);
    }
    // Negative when open failed; otherwise the descriptor holding the lock.
    int descriptor;
};

}  // namespace

TEST_F(CacheCleaningTest, PrivateFilesOfEndedRunsGoAndThoseInUseStay)
{
    // Entries named "<package>.part-<suffix>" are private files and folders of a run; no lock is
    // held on these two.
    writeTextFile(root + "zemc-x.zip.part-Ab12Cd", "half");
    fs::create_directories(root + "zemc-x.zip-cache.part-Zz99Yy/lib");
    writeTextFile(root + "zemc-y.zip.part-Qq11Ww", "being written");
    // An exclusive lock stands in for a run still writing this part file.
    const HeldByAnotherRun writing(root + "zemc-y.zip.part-Qq11Ww");
    ASSERT_GE(writing.descriptor, 0);

    cleanupCache(&params, false);

    EXPECT_FALSE(fs::exists(root + "zemc-x.zip.part-Ab12Cd"));
    EXPECT_FALSE(fs::exists(root + "zemc-x.zip-cache.part-Zz99Yy"));
    // The held part file keeps its content.
    EXPECT_EQ(readTextFile(root + "zemc-y.zip.part-Qq11Ww"), "being written");
    // The run that writes it keeps its folder; what no run uses still goes.
    EXPECT_TRUE(fs::exists(root));
    // Entries no run uses go even though the root stays.
    EXPECT_FALSE(fs::exists(root + "ZEMC-X.ZIP"));
    const std::string log = logText();
    EXPECT_NE(log.find("Deleting runtime temporary file: " + root + "zemc-x.zip.part-Ab12Cd (0)"), std::string::npos);
    EXPECT_NE(log.find("Deleting runtime temporary folder: " + root + "zemc-x.zip-cache.part-Zz99Yy (0)"),
              std::string::npos);
    // Held by this very process, which is no other.
    EXPECT_NE(log.find("Leaving " + root + "zemc-y.zip.part-Qq11Ww: another process holds it"), std::string::npos);
}

TEST_F(CacheCleaningTest, AnotherUsersPrivateFolderStaysAndAFolderOfOnesOwnGoesWhateverItsMode)
{
    // chown to another uid needs root, so the test stops when not run as root.
    ASSERT_EQ(geteuid(), 0u) << "making another user's folders needs root";
    // A uid other than root, used only as a foreign owner.
    constexpr uid_t kOtherUser = 65534;
    const std::string theirs = root + "zemc-x.zip-cache.part-Th3irs";
    fs::create_directories(theirs + "/lib");
    writeTextFile(theirs + "/lib/file", "theirs");
    // Only the top folder changes owner; that alone makes the cleaning leave the whole private
    // folder.
    ASSERT_EQ(chown(theirs.c_str(), kOtherUser, kOtherUser), 0);
    const std::string ownOpenToAll = root + "zemc-y.zip-cache";
    fs::create_directories(ownOpenToAll);
    // Mode 0777 must not count as foreign: ownership, not permissions, decides.
    ASSERT_EQ(chmod(ownOpenToAll.c_str(), 0777), 0);

    cleanupCache(&params, false);

    EXPECT_EQ(readTextFile(theirs + "/lib/file"), "theirs");
    // The log names the owner through ownerText and messageText.
    EXPECT_NE(logText().find("Leaving " + theirs + ": it belongs to " + messageText(ownerText(kOtherUser))),
              std::string::npos);
    EXPECT_FALSE(fs::exists(ownOpenToAll));
}

TEST_F(CacheCleaningTest, LockFilesGoOnlyWhenFreeAndAHeldOneKeepsItsRootsPackages)
{
    // Free lock files in both folders must go.
    writeTextFile(root + "zemc-x.xml.lock", "");
    writeTextFile(config + "zemc-x.xml.lock", "");
    writeTextFile(root + "zemlauncher-12.6-linux-x64.zip.lock", "");
    writeTextFile(root + "zemc-x.zip.part-Ab12Cd", "half");
    // A held launcher package lock keeps every package entry of that root: the lock itself, the
    // launcher cache, the runtime archive and descriptor.
    const HeldByAnotherRun updating(root + "zemlauncher-12.6-linux-x64.zip.lock");
    ASSERT_GE(updating.descriptor, 0);

    cleanupCache(&params, false);

    for (const char* kept : {"zemlauncher-12.6-linux-x64.zip.lock", "zemlauncher-12.6-linux-x64.zip-cache/bin/zemlauncher",
                             "ZEMC-X.ZIP", "zemc-x.xml"})
        EXPECT_TRUE(fs::exists(root + kept)) << kept;
    EXPECT_FALSE(fs::exists(root + "zemc-x.xml.lock"));
    // A part file under the same root still goes despite the held lock.
    EXPECT_FALSE(fs::exists(root + "zemc-x.zip.part-Ab12Cd"));
    // The other folder has no lock held: its packages go, the folder itself stays while a run
    // uses the cache.
    EXPECT_TRUE(fs::exists(config));
    EXPECT_FALSE(fs::exists(config + "ZEMC-X.ZIP"));
    EXPECT_FALSE(fs::exists(config + "zemc-x.xml.lock"));
    // The held lock is reported once for the whole root.
    EXPECT_NE(logText().find("Leaving the cache entries of " + root + ": another launcher run holds a lock there"),
              std::string::npos);
}

TEST_F(CacheCleaningTest, AFolderThatAClientHoldsStaysAndTheRestGoes)
{
    const std::string package = root + "zemc-x.zip-cache";
    fs::create_directories(package + "/lib");
    // A shared lock on the folder's own descriptor stands in for a client using the runtime
    // folder.
    const HeldByAnotherRun client(package, LOCK_SH);
    ASSERT_GE(client.descriptor, 0);

    cleanupCache(&params, false);

    EXPECT_TRUE(fs::exists(package + "/lib"));
    EXPECT_FALSE(fs::exists(root + "ZEMC-X.ZIP"));
    EXPECT_FALSE(fs::exists(root + "zemlauncher-12.6-linux-x64.zip-cache"));
    EXPECT_NE(logText().find("Leaving " + package + ": another process holds it"), std::string::npos);
}

TEST_F(CacheCleaningTest, AWorkingFolderApartFromItsHeldRuntimeFolderStays)
{
    // The runtime folder in the root and a working folder of the same name in config; the working
    // folder stays while the root one is held.
    const std::string runtimeFolder = root + "zemc-x.zip-cache";
    const std::string working = config + "zemc-x.zip-cache";
    fs::create_directories(runtimeFolder);
    fs::create_directories(working);
    writeTextFile(working + "/session.log", "the client's");
    // Unrelated to the held runtime, so it goes on the first cleaning.
    fs::create_directories(config + "zemc-y.zip-cache");
    {
        // The inner scope ends the client's lock before the second cleaning.
        const HeldByAnotherRun client(runtimeFolder, LOCK_SH);
        ASSERT_GE(client.descriptor, 0);
        cleanupCache(&params, false);
    }
    EXPECT_EQ(readTextFile(working + "/session.log"), "the client's");
    EXPECT_FALSE(fs::exists(config + "zemc-y.zip-cache"));
    EXPECT_NE(logText().find("Leaving " + working + ": its runtime folder " + runtimeFolder +
                             " is held by another process"),
              std::string::npos)
        << logText();

    // With the lock gone, the working folder is removed.
    cleanupCache(&params, false);
    EXPECT_FALSE(fs::exists(working));
}

namespace {

// Path of the folder swapFolderOnce replaces; cleared on first use so the swap happens only once.
std::string swappedFolderForHook;

// Between the cleaning's look at the folder and its open, a run puts a new folder in its place.
void swapFolderOnce(const std::string& path)
{
    // Called for every entry the cleaning examines; any other path returns at once.
    if (path != swappedFolderForHook)
        return;
    // Cleared before the swap, so re-examining the new folder at the same path does not trigger it
    // again.
    swappedFolderForHook.clear();
    // Moved, not removed: a new folder could take the number of a removed one.
    fs::rename(path, path + ".moved");
    fs::create_directories(path);
    writeTextFile(path + "/zemc", "just placed");
}

}  // namespace

TEST_F(CacheCleaningTest, AFolderPutInPlaceAfterTheListingStays)
{
    // Created only so the hook has something to swap after the listing saw it.
    const std::string package = root + "zemc-x.zip-cache";
    fs::create_directories(package);
    swappedFolderForHook = package;
    // The hook stays set for the process, so it is unset right after the cleaning.
    setEntryExaminedHook(swapFolderOnce);
    cleanupCache(&params, false);
    setEntryExaminedHook(nullptr);
    EXPECT_EQ(readTextFile(package + "/zemc"), "just placed");
    // The cleaning notices the folder it listed is no longer the one at the path and leaves it.
    EXPECT_NE(logText().find("Leaving " + package + ": it changed since it was listed"), std::string::npos);
}

TEST_F(CacheCleaningTest, WhatAnotherUserOwnsIsNamedAndLeftAndTheUsersOwnEntriesGo)
{
    ASSERT_EQ(geteuid(), 0u) << "planting another user's entries needs root";
    constexpr uid_t kOtherUser = 65534;
    // Another user's lock file that root's cleaning can read serves as a lock like any other.
    const std::string foreignLock = root + "zemc-y.zip.lock";
    const std::string foreignFolder = root + "zemc-z.zip-cache";
    writeTextFile(foreignLock, "");
    ASSERT_EQ(chmod(foreignLock.c_str(), 0600), 0);
    ASSERT_EQ(chown(foreignLock.c_str(), kOtherUser, kOtherUser), 0);
    // Packages guarded by that free foreign lock, expected to go with it.
    fs::create_directories(root + "zemc-y.zip-cache");
    writeTextFile(root + "zemc-y.zip", "guarded");
    // A folder owned by another uid, expected to stay and be named in the log.
    fs::create_directories(foreignFolder);
    ASSERT_EQ(chown(foreignFolder.c_str(), kOtherUser, kOtherUser), 0);
    // A FIFO where a lock file belongs: it is not a regular file, so it is left and keeps
    // zemc-w.zip. The test also finishes without hanging, which a plain read-only open of a FIFO
    // with no writer would do.
    ASSERT_EQ(mkfifo((root + "zemc-w.zip.lock").c_str(), 0644), 0);
    writeTextFile(root + "zemc-w.zip", "guarded");

    cleanupCache(&params, false);

    for (const char* kept : {"zemc-z.zip-cache", "zemc-w.zip"})
        EXPECT_TRUE(fs::exists(root + kept)) << kept;
    for (const char* gone : {"zemc-y.zip.lock", "zemc-y.zip-cache", "zemc-y.zip"})
        EXPECT_FALSE(fs::exists(root + gone)) << gone;
    EXPECT_FALSE(fs::exists(root + "ZEMC-X.ZIP"));
    EXPECT_FALSE(fs::exists(root + "zemlauncher-12.6-linux-x64.zip-cache"));
    const std::string log = logText();
    const std::string owner = messageText(ownerText(kOtherUser));
    EXPECT_NE(log.find("Leaving " + foreignFolder + ": it belongs to " + owner), std::string::npos) << log;
    EXPECT_NE(log.find("Leaving " + root + "zemc-w.zip.lock: it is no regular file"), std::string::npos) << log;
    // Neither the foreign lock nor the FIFO is reported as held by another launcher run.
    EXPECT_EQ(log.find("another launcher run"), std::string::npos) << log;
}

TEST_F(CacheCleaningTest, ARootOfAnotherUserIsNeverCleaned)
{
    ASSERT_EQ(geteuid(), 0u) << "making another user's root needs root";
    // The root itself now belongs to another uid; nothing inside may be removed.
    ASSERT_EQ(chown(root.c_str(), 65534, 65534), 0);
    cleanupCache(&params, false);
    EXPECT_TRUE(fs::exists(root + "ZEMC-X.ZIP"));
    EXPECT_TRUE(fs::exists(root + "zemlauncher-12.6-linux-x64.zip-cache"));
    EXPECT_NE(logText().find("Leaving " + root + ": it belongs to " + messageText(ownerText(65534))),
              std::string::npos);
}

namespace {

// Between the cleaning's lock of "zemc-x.zip.lock" and its removal, the file is replaced by one
// that another run then holds.
void replaceLockFileOnce(int, const char*)
{
    // Static, so the replacement happens on the first removal step after lockPathForHook is set
    // and never again in this process.
    static bool replaced = false;
    if (replaced || lockPathForHook.empty())
        return;
    replaced = true;
    // Unlinking then writing gives the path a new inode; the lock the cleaning holds on the old
    // file no longer covers what the path names.
    unlink(lockPathForHook.c_str());
    writeTextFile(lockPathForHook, "new");
}

}  // namespace

namespace {

// Folder makeRuntimeFolderOnce creates; cleared after use so it is made on the first removal step
// only.
std::string newFolderForHook;

// A run puts a runtime folder in place while the cleaning removes what it listed.
void makeRuntimeFolderOnce(int, const char*)
{
    // Runs at every removal step; empty means nothing is left to make.
    if (newFolderForHook.empty())
        return;
    fs::create_directories(newFolderForHook);
    writeTextFile(newFolderForHook + "/zemc", "client");
    newFolderForHook.clear();
}

}  // namespace

TEST_F(CacheCleaningTest, WhatARunMakesWhileTheRootIsCleanedKeepsTheRoot)
{
    // A new package folder appearing mid-cleaning must keep the root, while the entries already
    // listed still go.
    newFolderForHook = root + "zemc-new.zip-cache";
    setRemovalStepHook(makeRuntimeFolderOnce);
    cleanupCache(&params, false);
    setRemovalStepHook(nullptr);
    EXPECT_TRUE(fs::exists(root + "zemc-new.zip-cache/zemc"));
    EXPECT_FALSE(fs::exists(root + "ZEMC-X.ZIP"));
    // What the cleaning listed goes, the other files of the cache too.
    EXPECT_FALSE(fs::exists(root + "zemc-x.zip.downloaderror"));
}

namespace {

// Set when the probe inside notePackageLockHeld finds the package lock taken.
bool packageLockHeldForHook = false;

// Inside the runtime root's launcher folder: whether another run could take its package's lock now.
void notePackageLockHeld(int, const char* name)
{
    // At each removal step, when the entry being removed is the launcher binary inside the
    // package's bin folder, tries the package's lock; failure shows the cleaning holds it at that
    // moment.
    FileLock probe;
    if (std::string(name) == "zemlauncher" && fs::exists(lockPathForHook) && !lockIfFree(lockPathForHook, probe))
        packageLockHeldForHook = true;
}

}  // namespace

// SetUp writes no launcher archive and no lock file for this package, only its cache folder. The
// cleaning still takes the package lock while removing that folder, then removes the lock file.
TEST_F(CacheCleaningTest, APackageFolderGoesUnderItsPackagesLockEvenWhenItsFileWasMissing)
{
    lockPathForHook = root + "zemlauncher-12.6-linux-x64.zip.lock";
    setRemovalStepHook(notePackageLockHeld);
    cleanupCache(&params, true);
    setRemovalStepHook(nullptr);
    EXPECT_TRUE(packageLockHeldForHook);
    EXPECT_FALSE(fs::exists(lockPathForHook));
    lockPathForHook.clear();
}

TEST_F(CacheCleaningTest, ALockFileMadeAnewAfterTheCleaningLockedTheOldOneStays)
{
    // A free runtime lock file, which the cleaning locks and then removes.
    lockPathForHook = root + "zemc-x.zip.lock";
    writeTextFile(lockPathForHook, "");
    setRemovalStepHook(replaceLockFileOnce);
    cleanupCache(&params, true);
    setRemovalStepHook(nullptr);
    // The file recreated by the hook after the lock was taken must survive with its new content.
    EXPECT_EQ(readTextFile(lockPathForHook), "new");
    lockPathForHook.clear();
}

namespace {

// Folder whose in-use file replaceInUseFileOnce swaps; cleared on first match so it happens once.
std::string inUseFolderForHook;

// Between the cleaning's exclusive lock of the folder's in-use file and the file's removal, a run
// puts a new in-use file in its place.
void replaceInUseFileOnce(int, const char* name)
{
    // Matches when the removal step names the folder's last component.
    if (inUseFolderForHook.empty() || fs::path(inUseFolderForHook).filename() != name)
        return;
    // The folder's in-use file, which the cleaning locked exclusively before this step.
    const std::string lockPath = inUseLockPath(inUseFolderForHook);
    inUseFolderForHook.clear();
    unlink(lockPath.c_str());
    writeTextFile(lockPath, "new");
}

}  // namespace

TEST_F(CacheCleaningTest, InAPrivateRootAnInUseFileMadeAnewAfterTheCleaningLockedTheOldOneStays)
{
    // Switching to another user needs root.
    ASSERT_EQ(geteuid(), 0u) << "a private root needs a user other than root";
    constexpr uid_t kUser = 65534;
    // folderOfUser makes temp/runtimes belong to kUser, giving a root private to that user.
    folderOfUser(temp, "runtimes", kUser);
    const std::string folder = root + "zemc-in.zip-cache";
    fs::create_directories(folder + "/lib");
    writeTextFile(inUseLockPath(folder), "");
    // Keeps the root, so that nothing but this cleaning's own steps removes the file.
    writeTextFile(root + "notes.txt", "mine");
    // lchown changes links themselves, not their targets, so everything in the temporary tree
    // belongs to kUser.
    for (const auto& entry : fs::recursive_directory_iterator(temp.path))
        lchown(entry.path().c_str(), kUser, kUser);
    // The cleaning runs as kUser; the lambda reports 0 once the package folder is gone.
    const int result = runAs(kUser, [&] {
        inUseFolderForHook = folder;
        setRemovalStepHook(replaceInUseFileOnce);
        cleanupCache(&params, true);
        return fs::exists(folder) ? 1 : 0;
    });
    EXPECT_EQ(result, 0);
    // The in-use file made anew after the cleaning's lock stays with its new content.
    EXPECT_EQ(readTextFile(inUseLockPath(folder)), "new");
}

namespace {

// Private folder the hook turns into a link after the listing.
std::string linkedFolderForHook;
// Folder the link points to, and the one noteTargetLocked probes.
std::string linkTargetForHook;
// Set when the probe cannot lock the link target during the cleaning.
bool targetLockedDuringCleaning = false;

// Between the listing's look at a private folder and the open of its lock, a link is put in its place.
void putLinkInPlaceOnce(const std::string& path)
{
    // Called for each examined entry; only the chosen private folder is replaced, once.
    if (path != linkedFolderForHook)
        return;
    linkedFolderForHook.clear();
    // remove_all then create_directory_symlink puts a link at the very path that was listed as a
    // folder.
    fs::remove_all(path);
    fs::create_directory_symlink(linkTargetForHook, path);
}

// At every removal step, tries to lock the link target; failure means the cleaning locked through
// the link.
void noteTargetLocked(int, const char*)
{
    FileLock probe;
    if (!lockIfFree(linkTargetForHook, probe))
        targetLockedDuringCleaning = true;
}

}  // namespace

TEST_F(CacheCleaningTest, APrivateFolderSwappedForALinkAfterTheListingLocksNothingThroughIt)
{
    // A private part folder that nothing holds, so only the swap can keep it.
    const std::string part = root + "zemc-x.zip-cache.part-Ab12Cd";
    fs::create_directories(part);
    linkedFolderForHook = part;
    linkTargetForHook = outside + "/folder";
    targetLockedDuringCleaning = false;
    setEntryExaminedHook(putLinkInPlaceOnce);
    setRemovalStepHook(noteTargetLocked);
    cleanupCache(&params, false);
    setRemovalStepHook(nullptr);
    setEntryExaminedHook(nullptr);
    EXPECT_FALSE(targetLockedDuringCleaning);
    // The link itself stays and its target's content is untouched.
    EXPECT_TRUE(fs::is_symlink(part));
    EXPECT_EQ(readTextFile(outside + "/folder/keep"), "keep");
}
