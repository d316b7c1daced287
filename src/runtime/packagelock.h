// Advisory locks that keep two runs from fetching or unpacking the same package at once, and the
// names of the private files a download writes before its target is checked.
#pragma once

#include <string>
#include <sys/stat.h>
#include <sys/types.h>

#include "core/message.h"
#include "runtime/usergroup.h"

// How long a run waits for another run's lock before it gives up.
constexpr int kPackageLockWaitSeconds = 600;

// An exclusive flock held on a file; released (the descriptor closed) when destroyed.
class FileLock {
public:
    FileLock() = default;
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    FileLock(FileLock&& other) noexcept;
    FileLock& operator=(FileLock&& other) noexcept;
    ~FileLock();

    bool held() const { return descriptor >= 0; }
    void release();
    // The lock stays until the process ends, whatever happens to this object.
    void keepUntilExit() { descriptor = -1; }

    int descriptor = -1;
    // Who held the file when this lock could not be taken for that reason ("process 1234 of user
    // bob (uid 1001)", or "another process"); left as it was otherwise.
    Message holder;
};

// The lock file beside a package (or a launcher version's folder): "<path>.lock".
std::string packageLockPath(const std::string& packagePath);

// What lockPackage answers for a lock file that cannot serve in a folder the user may write: not a
// regular file (a link, a pipe, a folder), one the user cannot read, or, in a private folder, a
// file of another user than root.
constexpr int kUnusableLockFile = -1;

// A folder of the user's own that no one else may write (a group write bit counts only for a group
// of the user's alone), for a user who is not root: what a run makes there is for this user's runs
// only. Root's runs make what other users' runs use.
bool isPrivateFolderFor(const struct stat& folder, const TrustedIds& ids);

// The folder that holds `path` (trailing slashes left out), with its "/"; "." for a bare name.
std::string folderHolding(const std::string& path);

// Whether the folder at `folder` (followed) is private to this run's user.
bool isPrivateFolder(const std::string& folder);

// Opens the lock file at `path` read-only (enough for flock), creating it when it is missing
// (never through a link; 0600 in a private folder, else 0644 so that every user of a shared root
// can take it, whatever the umask). Not blocking: a pipe planted in its place must not hold the
// run. Returns the descriptor, or -1 with `error` set to kUnusableLockFile or the open's errno.
int openLockFile(const std::string& path, int& error);

// Takes the exclusive lock on `lockPath`, opened as openLockFile does. A lock another process
// holds is waited for, at most `waitSeconds`, with one log line saying so and naming the holder
// (in `lock.holder` too when the wait runs out). A lock file
// removed or replaced before it was locked is opened again, so the lock held is always the one on
// the file at that path. Returns 0, ETIMEDOUT when the wait ran out, kUnusableLockFile, or the
// errno of the failed open (EACCES also for an unusable lock file in a folder the user cannot
// write, where no run of the user changes anything).
int lockPackage(const std::string& lockPath, int waitSeconds, FileLock& lock);

// Why the lock file at `lockPath` cannot serve ("belongs to user x (uid n)" in a private folder,
// "is no regular file (owner user x (uid n))", "cannot be read (owner ...)"); empty when it can,
// or nothing is there.
Message unusableLockFileReason(const std::string& lockPath);

// The message that ends a run for a lock file that cannot serve.
Message unusableLockFileMessage(const std::string& lockPath);

// Called by lockPackage between the open of the lock file and its lock; tests use it to replace
// the file in that gap.
using LockOpenedHook = void (*)(const std::string& lockPath);
void setLockOpenedHook(LockOpenedHook hook);

// Calls the hook, when one is set, for a lock file or folder just opened and not locked yet.
void noteLockOpened(const std::string& path);

// Called by openLockFile right after it made a new lock file; tests look at its mode then.
void setLockFileCreatedHook(LockOpenedHook hook);

// Whether the open `descriptor` is the file or folder at `path` (never followed) now.
bool descriptorIsAtPath(int descriptor, const std::string& path);

// Takes the lock without waiting: true when `path` exists and no other run holds its lock (when
// another process does, `lock.holder` names it).
bool lockIfFree(const std::string& path, FileLock& lock);

// The mkstemp pattern of a download's private file beside `targetPath`: "<target>.part-XXXXXX".
std::string privateDownloadPattern(const std::string& targetPath);

// True for a file name made by privateDownloadPattern.
bool isPrivateDownloadName(const std::string& name);
