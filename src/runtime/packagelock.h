// Advisory locks that keep two runs from fetching or unpacking the same package at once, and the
// names of the private files a download writes before its target is checked.
#pragma once

#include <string>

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
};

// The lock file beside a package (or a launcher version's folder): "<path>.lock".
std::string packageLockPath(const std::string& packagePath);

// What lockPackage answers for a lock file that cannot serve in a folder the user may write: not a
// regular file (a link, a pipe, a folder), or a file of another user than root, which that user
// could hold or make unreadable for good.
constexpr int kUnusableLockFile = -1;

// Takes the exclusive lock on `lockPath`, creating the file (0644 whatever the umask, so that
// every user of a shared root can take it; never through a link) when it is missing. A lock
// another run holds is waited for, at most `waitSeconds`, with one log line saying so. A lock file
// removed or replaced before it was locked is opened again, so the lock held is always the one on
// the file at that path. Returns 0, ETIMEDOUT when the wait ran out, kUnusableLockFile, or the
// errno of the failed open (EACCES also for an unusable lock file in a folder the user cannot
// write, where no run of the user changes anything).
int lockPackage(const std::string& lockPath, int waitSeconds, FileLock& lock);

// Why the lock file at `lockPath` cannot serve ("belongs to user x (uid n)", "is no regular file
// (owner user x (uid n))", "cannot be read (owner ...)"); empty when it can, or nothing is there.
std::string unusableLockFileReason(const std::string& lockPath);

// The message that ends a run for a lock file that cannot serve.
std::string unusableLockFileMessage(const std::string& lockPath);

// Called by lockPackage between the open of the lock file and its lock; tests use it to replace
// the file in that gap.
using LockOpenedHook = void (*)(const std::string& lockPath);
void setLockOpenedHook(LockOpenedHook hook);

// Whether the open `descriptor` is the file or folder at `path` (never followed) now.
bool descriptorIsAtPath(int descriptor, const std::string& path);

// Takes the lock without waiting: true when `path` exists and no other run holds its lock.
bool lockIfFree(const std::string& path, FileLock& lock);

// The mkstemp pattern of a download's private file beside `targetPath`: "<target>.part-XXXXXX".
std::string privateDownloadPattern(const std::string& targetPath);

// True for a file name made by privateDownloadPattern.
bool isPrivateDownloadName(const std::string& name);
