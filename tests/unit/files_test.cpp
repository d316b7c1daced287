/*
 * Unit tests for the file helpers: recursive folder removal, existence and open checks, reading a
 * stream in 64-byte chunks, folder creation and the cache mode. Each test builds its fixtures
 * under a TempFolder and checks the results with std::filesystem and plain POSIX calls. The
 * removal race tests set a step hook that reaches the test's Swap through the file-scope
 * pendingSwap pointer, renames a folder aside and puts a link in its place mid-walk. The hook and
 * the pointer are set before the call and cleared after it. When a test needs an unprivileged user
 * and runs as root, it forks a child that drops to one.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <sstream>
#include <string>
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "core/files.h"
#include "tempfolder.h"

namespace fs = std::filesystem;

TEST(Files, RemoveDirectoryRecursiveOfAMissingFolderFails)
{
    TempFolder temp;
    // Every test stops here if the temporary folder could not be made, so nothing below runs
    // against paths built on an empty root.
    ASSERT_FALSE(temp.path.empty());
    // Both a missing leaf and a path whose parent is missing must give -1.
    EXPECT_EQ(removeDirectoryRecursive((temp / "missing").c_str()), -1);
    EXPECT_EQ(removeDirectoryRecursive((temp / "missing/deeper").c_str()), -1);
}

TEST(Files, RemoveDirectoryRecursiveDeletesAWholeTree)
{
    TempFolder temp;
    ASSERT_FALSE(temp.path.empty());
    const std::string tree = temp / "tree";
    fs::create_directories(tree + "/a/b/c");
    fs::create_directories(tree + "/empty");
    writeTextFile(tree + "/top.txt", "x");
    writeTextFile(tree + "/.hidden", "x");
    writeTextFile(tree + "/a/b/c/deep.bin", "x");
    // Mode 0 shows that removal unlinks an entry it cannot read, since unlinking depends on the
    // folder's write permission and not on the file's.
    chmod((tree + "/a/b/c/deep.bin").c_str(), 0);

    EXPECT_EQ(removeDirectoryRecursive(tree.c_str()), 0);
    // symlink_status is used so that a link left at the tree's own path would still count as
    // existing.
    EXPECT_FALSE(fs::exists(fs::symlink_status(tree)));
}

TEST(Files, RemoveDirectoryRecursiveRemovesLinksWithoutFollowingThem)
{
    TempFolder temp;
    ASSERT_FALSE(temp.path.empty());
    const std::string outside = temp / "outside";
    fs::create_directories(outside + "/inner");
    writeTextFile(outside + "/keep.txt", "keep");
    writeTextFile(outside + "/inner/keep.txt", "keep");
    writeTextFile(temp / "outside-file.txt", "keep");

    const std::string tree = temp / "tree";
    fs::create_directories(tree + "/sub");
    // Four kinds of link: to a folder at the top, to a folder one level down, to a file, and to
    // nothing. Each must be unlinked without being descended into or having its target touched.
    fs::create_directory_symlink(outside, tree + "/folder-link");
    fs::create_directory_symlink(outside, tree + "/sub/nested-folder-link");
    fs::create_symlink(temp / "outside-file.txt", tree + "/file-link");
    fs::create_symlink(temp / "nowhere", tree + "/dangling-link");

    EXPECT_EQ(removeDirectoryRecursive(tree.c_str()), 0);
    EXPECT_FALSE(fs::exists(fs::symlink_status(tree)));
    // The targets keep their contents, which shows that no link was followed.
    EXPECT_EQ(readTextFile(outside + "/keep.txt"), "keep");
    EXPECT_EQ(readTextFile(outside + "/inner/keep.txt"), "keep");
    EXPECT_EQ(readTextFile(temp / "outside-file.txt"), "keep");
}

namespace {

// What the swapping hook does: when the walk has examined `trigger` and is about to act on it, the
// folder `swapped` is moved aside and a link to `target` put in its place, as another user's
// rename in a shared folder would.
struct Swap {
    // The entry name on which the swap fires, compared with the name the hook receives.
    std::string trigger;
    std::string swapped;
    // The path the swapped folder is renamed to, so its contents survive and the link can take its
    // old path.
    std::string aside;
    std::string target;
    // Set only when both the rename and the symlink succeed. The test asserts it, so a case whose
    // swap never happened cannot pass.
    bool done = false;
};
// The hook reaches the test's Swap only through this pointer. While it is null the hook does
// nothing.
Swap* pendingSwap = nullptr;

void swapFolderForLink(int, const char* name)
{
    // The hook returns early when no swap is pending, when the swap is already done, or for any
    // other entry, so the swap happens once, at the trigger.
    if (pendingSwap == nullptr || pendingSwap->done || pendingSwap->trigger != name)
        return;
    // The rename must come first, because symlink fails with EEXIST while the folder still holds
    // the path.
    pendingSwap->done = rename(pendingSwap->swapped.c_str(), pendingSwap->aside.c_str()) == 0 &&
                        symlink(pendingSwap->target.c_str(), pendingSwap->swapped.c_str()) == 0;
}

}  // namespace

TEST(Files, RemovalWalkIsNotRedirectedByAFolderSwappedForALink)
{
    struct Case {
        const char* label;
        const char* trigger;
        const char* swapped;
        const char* target;
        int result;
    };
    const Case cases[] = {
        {"the folder about to be entered, for a link to a folder", "victim", "tree/a/victim", "outside", 0},
        {"the folder about to be entered, for a link to a file", "victim", "tree/a/victim", "outside/keep.txt", 0},
        // The walk goes on in the folder it opened; only the final rmdir of the link fails.
        {"the folder being walked, for a link to a folder", "own.txt", "tree/a", "outside", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TempFolder temp;
        ASSERT_FALSE(temp.path.empty());
        // The outside tree holds files with the same names as those in tree (own.txt,
        // victim/own.txt), so a walk redirected into it would delete them and the keep checks
        // below would catch it.
        fs::create_directories(temp / "outside/inner");
        fs::create_directories(temp / "outside/victim");
        writeTextFile(temp / "outside/keep.txt", "keep");
        writeTextFile(temp / "outside/own.txt", "keep");
        writeTextFile(temp / "outside/inner/keep.txt", "keep");
        writeTextFile(temp / "outside/victim/own.txt", "keep");
        const std::string tree = temp / "tree";
        fs::create_directories(tree + "/a/victim");
        writeTextFile(tree + "/a/victim/own.txt", "own");
        writeTextFile(tree + "/a/own.txt", "own");

        Swap swap{c.trigger, temp / c.swapped, temp / "aside", temp / c.target};
        pendingSwap = &swap;
        // The hook and the pointer are cleared right after the call, before the ASSERT below can
        // leave the loop, so no later test sees a Swap that is gone.
        setRemovalStepHook(swapFolderForLink);
        const int result = removeDirectoryRecursive(tree.c_str());
        setRemovalStepHook(nullptr);
        pendingSwap = nullptr;

        ASSERT_TRUE(swap.done);
        EXPECT_EQ(result, c.result);
        for (const char* kept : {"outside/keep.txt", "outside/own.txt", "outside/inner/keep.txt",
                                 "outside/victim/own.txt"})
            EXPECT_EQ(readTextFile(temp / kept), "keep") << kept;
    }
}

TEST(Files, RemovalWalkNeverEntersAnotherUsersFolder)
{
    TempFolder temp;
    ASSERT_FALSE(temp.path.empty());
    const std::string tree = temp / "tree";
    fs::create_directories(tree + "/theirs");
    writeTextFile(tree + "/theirs/their.txt", "theirs");
    writeTextFile(tree + "/mine.txt", "x");
    // A uid that differs from the effective one: a fixed id when running as root, otherwise the
    // next id up.
    const uid_t other = geteuid() == 0 ? 65534 : geteuid() + 1;
    ASSERT_EQ(chown((tree + "/theirs").c_str(), other, static_cast<gid_t>(-1)), 0);

    // errno is preset to another value, so the check below proves that the call itself set EPERM.
    errno = ENOENT;
    EXPECT_EQ(removeDirectoryRecursive(tree.c_str()), -1);
    // The reason a caller shows is this refusal, not whatever failed before.
    EXPECT_EQ(errno, EPERM);
    // The other user's file is still there, so the walk refused before removing anything inside
    // that folder.
    EXPECT_EQ(readTextFile(tree + "/theirs/their.txt"), "theirs");
}

TEST(Files, RemoveDirectoryRecursiveLeavesAPlainFile)
{
    TempFolder temp;
    ASSERT_FALSE(temp.path.empty());
    writeTextFile(temp / "file", "x");
    // A path that names a regular file is refused with -1, and the file stays.
    EXPECT_EQ(removeDirectoryRecursive((temp / "file").c_str()), -1);
    EXPECT_TRUE(fs::exists(temp / "file"));
}

TEST(Files, FileExistsAndCanBeOpened)
{
    TempFolder temp;
    ASSERT_FALSE(temp.path.empty());
    writeTextFile(temp / "file", "x");
    writeTextFile(temp / "empty", "");
    fs::create_symlink(temp / "nowhere", temp / "dangling");

    struct Case {
        std::string path;
        int exists;
    };
    // A dangling link counts as absent, and so does the empty path; an empty file still counts as
    // existing.
    const Case cases[] = {
        {temp / "file", 1}, {temp / "empty", 1}, {temp / "missing", 0}, {temp / "dangling", 0}, {"", 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(fileExists(c.path.c_str()), c.exists) << c.path;
        EXPECT_EQ(fileCanBeOpened(c.path), c.exists == 1) << c.path;
    }
}

TEST(Files, ReadStreamChunk64ReadsAtMost64Bytes)
{
    struct Case {
        size_t length;
        std::vector<size_t> chunks;
    };
    // Expected sizes for successive calls. For example, 100 bytes give 64, then 36, then 0; an
    // exact multiple such as 128 still needs a final empty read to reach the end.
    const Case cases[] = {
        {0, {0}}, {10, {10, 0}}, {64, {64, 0}}, {100, {64, 36, 0}}, {128, {64, 64, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        std::string content;
        for (size_t i = 0; i < c.length; ++i)
            content.push_back(static_cast<char>(i));  // zero bytes included
        std::istringstream stream(content);
        std::string whole;
        for (const size_t expected : c.chunks) {
            // Preset to "stale" so the exact size check shows that each call replaces the buffer
            // rather than appending to it.
            std::string chunk = "stale";
            readStreamChunk64(stream, chunk);
            EXPECT_EQ(chunk.size(), expected);
            whole += chunk;
        }
        EXPECT_EQ(whole, content);
    }
}

TEST(Files, MakeFolderAcceptsOnlyAnExistingFolder)
{
    TempFolder temp;
    ASSERT_FALSE(temp.path.empty());
    fs::create_directory(temp / "existing");
    writeTextFile(temp / "file", "x");
    fs::create_directory_symlink(temp / "existing", temp / "folder-link");
    fs::create_symlink(temp / "nowhere", temp / "dangling");

    struct Case {
        std::string path;
        int expected;
    };
    // makeFolder returns 0 or an errno value. A folder, or a link to one, is accepted as already
    // there; a file or a dangling link at the path gives EEXIST, a missing parent ENOENT, and a
    // file as parent ENOTDIR.
    const Case cases[] = {
        {temp / "new", 0},
        {temp / "existing", 0},
        {temp / "folder-link", 0},
        {temp / "file", EEXIST},
        {temp / "dangling", EEXIST},
        {temp / "missing/child", ENOENT},
        {temp / "file/child", ENOTDIR},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(makeFolder(c.path, 0700), c.expected) << c.path;
    }
    EXPECT_TRUE(fs::is_directory(temp / "new"));
}

namespace {

int makeFolderUnderLockedParent()
{
    TempFolder temp;
    if (temp.path.empty())
        return -1;
    fs::create_directory(temp / "locked");
    // 0500 leaves the folder readable and searchable but not writable, so making a child in it
    // should fail with EACCES.
    chmod((temp / "locked").c_str(), 0500);
    const int result = makeFolder(temp / "locked/child", 0700);
    // Write permission is restored so the folder can be removed afterwards.
    chmod((temp / "locked").c_str(), 0700);
    return result;
}

// Permissions do not bind the superuser: as root the check runs in a child that has dropped to
// an unprivileged user, and its result comes back as the exit status.
int makeFolderUnderLockedParentUnprivileged()
{
    constexpr uid_t kNobody = 65534;
    if (geteuid() != 0)
        return makeFolderUnderLockedParent();
    const pid_t child = fork();
    if (child == 0) {
        // Supplementary groups and the group are dropped before the user, because once setuid has
        // given up root the process may no longer change its groups.
        const bool dropped = setgroups(0, nullptr) == 0 && setgid(kNobody) == 0 && setuid(kNobody) == 0;
        // _exit keeps the child from running the parent's exit handlers. 255 marks a failed drop,
        // and an errno value such as EACCES fits in an exit status.
        _exit(dropped ? makeFolderUnderLockedParent() : 255);
    }
    int status = 0;
    // A failed fork, a failed wait or an abnormal exit all give -1, which never equals EACCES.
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

}  // namespace

TEST(Files, MakeFolderReportsMissingPermission)
{
    EXPECT_EQ(makeFolderUnderLockedParentUnprivileged(), EACCES);
}

// Downloads on two threads each work out their file's mode from the umask: reading it must never
// change it, or one thread's read can leave it at 0 for every file and folder made after.
TEST(Files, CacheModeOnTwoThreadsLeavesTheUmaskAsItWas)
{
    // umask sets 027 and returns the old mask. A requested 0777 then gives 0777 & ~027 = 0750.
    const mode_t saved = umask(027);
    const auto countWrongModes = [] {
        unsigned wrong = 0;
        // Many calls on both threads at once widen the window in which one thread's read of the
        // umask could change what the other thread sees.
        for (int i = 0; i < 20000; ++i)
            wrong += cacheMode(0777) != 0750 ? 1 : 0;
        return wrong;
    };
    unsigned otherWrong = 0;
    std::thread other([&] { otherWrong = countWrongModes(); });
    const unsigned wrong = countWrongModes();
    other.join();
    // Restoring the saved mask returns the current one, which must still be 027.
    EXPECT_EQ(umask(saved), 027u);
    EXPECT_EQ(wrong + otherWrong, 0u);
}
