#include "runtime/cachecleaning.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "core/environment.h"
#include "core/files.h"
#include "core/launchparams.h"
#include "core/log.h"
#include "core/texthelpers.h"
#include "runtime/folderowner.h"
#include "runtime/manifest.h"
#include "runtime/packagelock.h"
#include "runtime/privatefolder.h"
#include "server/events.h"

namespace {

EntryExaminedHook entryExaminedHook = nullptr;

const char kInUseByAnotherRun[] = "another launcher run is using it";

struct CleaningRun {
    bool quiet = false;
    bool foreignFound = false;
    // Another run holds a lock or a private file here: no cache folder is removed whole.
    bool inUse = false;
};

// One folder being cleaned: its open descriptor, its path with a trailing "/" for the log and
// the locks, and the lock files this cleaning holds.
struct CleanedFolder {
    int descriptor = -1;
    std::string path;
    std::vector<std::pair<std::string, FileLock>> heldLocks;
    // The names ("<name>" of "<name>.lock") that a lock file of another user, or of no regular
    // kind, guards: what begins with them stays.
    std::vector<std::string> guardedNames;
    // In a config folder apart from the runtime root: the root whose runtime folders the working
    // folders here belong to. A working folder stays while its runtime folder is held.
    std::string runtimeRoot;
};

bool hasCacheFileEnding(const std::string& name)
{
    const std::string ending = toLower(right(name, 4));
    return ending == ".xml" || ending == ".zip";
}

bool isLockFileName(const std::string& name)
{
    return right(name, 5) == ".lock";
}

// "Deleting <kind> <what>: <path> (<result>)".
void logCleaning(const CleaningRun& run, const char* what, const char* kind, const std::string& path, int result)
{
    if (!run.quiet)
        logMessage("Deleting " + ownWords(kind) + " " + ownWords(what) +
                   formatMessage(": %s (%d)\n", path.c_str(), result));
}

// "Leaving <path>: <why>"; whatever is left keeps its cache folder.
void logLeft(CleaningRun& run, const std::string& path, const Message& why = kInUseByAnotherRun)
{
    run.inUse = true;
    if (!run.quiet)
        logMessage(formatMessage("Leaving %s: ", path.c_str()) + why + "\n");
}

// Why an entry whose lock was not free is left: the holder, where one was met.
Message heldBy(const FileLock& lock)
{
    return messageIsEmpty(lock.holder) ? Message(kInUseByAnotherRun) : lock.holder + " holds it";
}

// "<what> cannot be locked: <why>", for a lock that failed for another reason than its holder.
Message lockFailure(const Message& what, int error)
{
    return what + formatMessage(" cannot be locked: %s", strerror(error));
}

// Whether the entry is a link, which is unlinked whatever its name says; fstatat never follows.
bool examine(const CleanedFolder& folder, const char* name, struct stat& info)
{
    return fstatat(folder.descriptor, name, &info, AT_SYMLINK_NOFOLLOW) == 0;
}

// A folder of another user's is theirs to clean; one of the user's own goes even when others can
// change it, as no run uses it then; one that a starting or running client holds (its shared
// in-use lock) stays, and so does the folder now at the name when it is not the one listed. True
// when this cleaning holds it, exclusively, in `lock`.
bool lockFolderForRemoval(CleaningRun& run, const CleanedFolder& folder, const char* name, const struct stat& info,
                          FileLock& lock)
{
    const std::string path = folder.path + name;
    const FolderCheck check = checkExaminedFolder(info, FolderRole::kEntry, path);
    if (check.verdict != FolderVerdict::kUsable && !failsOnlyOnMode(check)) {
        logLeft(run, path, "it " + folderRefusalReason(check));
        return false;
    }
    if (entryExaminedHook != nullptr)
        entryExaminedHook(path);
    FileLock opened;
    opened.descriptor = openat(folder.descriptor, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat now {};
    if (!opened.held() || fstat(opened.descriptor, &now) != 0 || !isSameFile(now, info)) {
        logLeft(run, path, "it changed since it was listed");
        return false;
    }
    const int error = lockOpenFolderForChange(path, opened, lock);
    if (error == 0)
        return true;
    logLeft(run, path, error == EWOULDBLOCK ? lock.holder + " holds it" : lockFailure("its in-use lock", error));
    return false;
}

// A client runs in its working folder ("<config folder>/<package>-cache") from the runtime folder
// of that name: the working folder stays while that one is held. `runtimeFolder` holds it
// exclusively meanwhile.
bool lockRuntimeOfWorkingFolder(CleaningRun& run, const CleanedFolder& folder, const char* name,
                                FileLock& runtimeFolder)
{
    if (folder.runtimeRoot.empty())
        return true;
    const std::string runtimePath = folder.runtimeRoot + name;
    const int error = lockFolderForChange(runtimePath, runtimeFolder);
    if (error == 0)
        return true;
    const Message runtime = formatMessage("its runtime folder %s", runtimePath.c_str());
    logLeft(run, folder.path + name,
            error == EWOULDBLOCK ? runtime + " is held by " + runtimeFolder.holder : lockFailure(runtime, error));
    return false;
}

// The in-use lock file beside a removed folder goes while this cleaning still holds it.
void removeInUseLock(const std::string& folderPath, const FileLock& lock)
{
    const std::string lockPath = inUseLockPath(folderPath);
    if (descriptorIsAtPath(lock.descriptor, lockPath))
        unlink(lockPath.c_str());
}

// A package folder ("<package>-cache") goes only under its package's lock ("<package>.lock"), taken
// here when it was missing from the listing: a run that made it since waits instead of finding its
// folder held by the cleaning.
bool holdPackageLock(CleaningRun& run, CleanedFolder& folder, const std::string& name)
{
    constexpr size_t kSuffixLength = sizeof kCacheFolderSuffix - 1;
    if (name.size() <= kSuffixLength || right(name, kSuffixLength) != kCacheFolderSuffix)
        return true;
    const std::string lockName = name.substr(0, name.size() - kSuffixLength) + ".lock";
    for (const auto& held : folder.heldLocks) {
        if (held.first == lockName)
            return true;
    }
    FileLock lock;
    if (lockPackage(folder.path + lockName, 0, lock) != 0) {
        logLeft(run, folder.path + name);
        return false;
    }
    folder.heldLocks.emplace_back(lockName, std::move(lock));
    return true;
}

void removeEntry(CleaningRun& run, CleanedFolder& folder, const char* name, const char* kind)
{
    const std::string path = folder.path + name;
    struct stat info {};
    const bool examined = examine(folder, name, info);
    if (examined && S_ISDIR(info.st_mode)) {
        FileLock lock;
        FileLock runtimeFolder;
        if (!holdPackageLock(run, folder, name) || !lockFolderForRemoval(run, folder, name, info, lock) ||
            !lockRuntimeOfWorkingFolder(run, folder, name, runtimeFolder))
            return;
        logCleaning(run, "cache directory", kind, path, removeTreeAt(folder.descriptor, name));
        removeInUseLock(path, lock);
        return;
    }
    if (!(examined && S_ISLNK(info.st_mode)) && !hasCacheFileEnding(name))
        return;
    logCleaning(run, "file", kind, path, unlinkat(folder.descriptor, name, 0));
}

// A download's or an extraction's private file or folder: removed once the run that made it
// has ended, which its free lock tells.
void removePrivateEntry(CleaningRun& run, const CleanedFolder& folder, const char* name, const char* kind)
{
    const std::string path = folder.path + name;
    struct stat info {};
    FileLock lock;
    const bool examined = examine(folder, name, info);
    if (examined && entryExaminedHook != nullptr)
        entryExaminedHook(path);
    if (!examined || (!S_ISLNK(info.st_mode) && !lockIfFree(path, lock))) {
        logLeft(run, path, heldBy(lock));
        return;
    }
    if (const FolderCheck check = checkExaminedFolder(info, FolderRole::kEntry, path);
        S_ISDIR(info.st_mode) && check.verdict != FolderVerdict::kUsable && !failsOnlyOnMode(check)) {
        logLeft(run, path, "it " + folderRefusalReason(check));
        return;
    }
    if (S_ISDIR(info.st_mode))
        logCleaning(run, "temporary folder", kind, path, removeTreeAt(folder.descriptor, name));
    else
        logCleaning(run, "temporary file", kind, path, unlinkat(folder.descriptor, name, 0));
}

// Takes every free package lock of the folder, so that no run starts on a package while it is
// removed; true when another run holds one. A lock file that cannot serve (another user's, or no
// regular file) keeps only what it guards.
bool takeFreeLocks(CleaningRun& run, CleanedFolder& folder, const std::vector<std::string>& names)
{
    bool held = false;
    for (const std::string& name : names) {
        struct stat info {};
        if (!isLockFileName(name) || cacheEntryKind(name.c_str()) == nullptr || !examine(folder, name.c_str(), info))
            continue;
        if (const Message why = unusableLockFileReason(folder.path + name); !messageIsEmpty(why)) {
            logLeft(run, folder.path + name, "it " + why);
            folder.guardedNames.push_back(name.substr(0, name.size() - 5));
            continue;
        }
        FileLock lock;
        if (lockIfFree(folder.path + name, lock)) {
            folder.heldLocks.emplace_back(name, std::move(lock));
            continue;
        }
        logLeft(run, folder.path + name, heldBy(lock));
        held = true;
    }
    return held;
}

// A lock file goes only while this cleaning holds its lock: a run waiting for it opens the
// file at its path again once it is released.
void removeHeldLocks(CleaningRun& run, CleanedFolder& folder)
{
    for (auto& [name, lock] : folder.heldLocks) {
        struct stat held {};
        struct stat named {};
        const bool same =
            fstat(lock.descriptor, &held) == 0 && examine(folder, name.c_str(), named) && isSameFile(held, named);
        // Another run made the file anew: it is that run's now, and so is the folder.
        if (!same)
            logLeft(run, folder.path + name);
        else
            logCleaning(run, "lock file", cacheEntryKind(name.c_str()), folder.path + name,
                        unlinkat(folder.descriptor, name.c_str(), 0));
    }
}

bool isGuarded(const CleanedFolder& folder, const std::string& name)
{
    for (const std::string& guarded : folder.guardedNames) {
        if (name.compare(0, guarded.size(), guarded) == 0)
            return true;
    }
    return false;
}

void cleanEntries(CleaningRun& run, CleanedFolder& folder, const std::vector<std::string>& names)
{
    const bool locked = takeFreeLocks(run, folder, names);
    if (locked && !run.quiet)
        logPrintf("Leaving the cache entries of %s: another launcher run holds a lock there\n", folder.path.c_str());
    for (const std::string& name : names) {
        const char* kind = cacheEntryKind(name.c_str());
        if (kind == nullptr)
            run.foreignFound = true;
        else if (isGuarded(folder, name))
            continue;
        else if (isPrivateDownloadName(name))
            removePrivateEntry(run, folder, name.c_str(), kind);
        else if (!locked)
            removeEntry(run, folder, name.c_str(), kind);
    }
    removeHeldLocks(run, folder);
}

std::string resolvedPath(const std::string& path)
{
    char resolved[PATH_MAX];
    return realpath(path.c_str(), resolved) != nullptr ? std::string(resolved) : std::string();
}

// An empty or careless folder policy can make the home folder or "/" a cache root.
bool mayRemoveWhole(const std::string& root)
{
    const std::string resolved = resolvedPath(root);
    return !resolved.empty() && resolved != "/" && resolved != resolvedPath(homeDir());
}

// The other files of the cache that the cleaning listed (a ".downloaderror" one); a lock file or a
// private file still there is a run's that began after the listing.
void removeLeftFiles(const CleanedFolder& folder, const std::vector<std::string>& names)
{
    for (const std::string& name : names) {
        if (cacheEntryKind(name.c_str()) != nullptr && !isLockFileName(name) && !isPrivateDownloadName(name) &&
            !hasCacheFileEnding(name))
            unlinkat(folder.descriptor, name.c_str(), 0);
    }
}

// The root goes once it is empty: what a run made in it after the listing keeps it. A root that is
// a link is unlinked; its target stays.
int removeEmptiedRoot(const CleanedFolder& folder, const std::vector<std::string>& names)
{
    const std::string top = withoutTrailingSlashes(folder.path);
    struct stat info {};
    if (lstat(top.c_str(), &info) == 0 && S_ISLNK(info.st_mode))
        return unlink(top.c_str());
    removeLeftFiles(folder, names);
    return rmdir(top.c_str());
}

void cleanFolder(CleaningRun& run, std::string root, FolderRole role, const std::string& runtimeRoot = std::string())
{
    addTrailingSlash(root);
    CleanedFolder folder;
    folder.path = root;
    folder.runtimeRoot = runtimeRoot;
    FolderCheck check;
    folder.descriptor = openCheckedFolder(root, role, check);
    // A root that another user can change, or exchange for a link, is never cleaned.
    if (folder.descriptor < 0 && check.verdict != FolderVerdict::kUsable)
        logLeft(run, root, "it " + folderRefusalReason(check));
    if (folder.descriptor < 0)
        return;
    std::vector<std::string> names;
    folderEntryNames(folder.descriptor, names);
    cleanEntries(run, folder, names);
    if (!run.foreignFound && !run.inUse && mayRemoveWhole(root)) {
        const int result = removeEmptiedRoot(folder, names);
        if (!run.quiet)
            logPrintf("Deleting root cache directory: %s (%d)\n", root.c_str(), result);
        run.foreignFound = false;
    }
    close(folder.descriptor);
}

}  // namespace

void setEntryExaminedHook(EntryExaminedHook hook)
{
    entryExaminedHook = hook;
}

const char* cacheEntryKind(const char* name)
{
    const std::string lower = toLower(makeString(name));
    if (lower.rfind("zemlauncher-", 0) == 0)
        return "launcher";
    if (lower.rfind("zemc-", 0) == 0)
        return "runtime";
    return nullptr;
}

void cleanupCache(LaunchParams* params, bool quiet)
{
    if (params == nullptr)
        return;
    const bool reporting = params->flags.launchRequested && !quiet;
    if (reporting)
        postLaunchEvent(*params, kEventStartClearCache, 0);
    CleaningRun run;
    run.quiet = quiet;
    std::string runtimeRoot = getRuntimeRoot(*params);
    if (!isSecureLaunch(*params))
        cleanFolder(run, runtimeRoot, FolderRole::kRoot);
    addTrailingSlash(runtimeRoot);
    const std::string resolvedRuntimeRoot = resolvedPath(runtimeRoot);
    const bool apart = resolvedRuntimeRoot.empty() || resolvedRuntimeRoot != resolvedPath(params->storage.configFolder);
    cleanFolder(run, params->storage.configFolder, FolderRole::kConfigFolder, apart ? runtimeRoot : std::string());
    if (reporting)
        postLaunchEvent(*params, kEventEndClearCacheSuccess, 0);
}
