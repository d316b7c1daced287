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

    int descriptor = -1;
};

// The lock file beside a package (or a launcher version's folder): "<path>.lock".
std::string packageLockPath(const std::string& packagePath);

// Takes the exclusive lock on `lockPath`, creating the file (0644, never through a link) when it
// is missing. A lock another run holds is waited for, at most `waitSeconds`, with one log line
// saying so. A lock file removed or replaced while it was awaited is opened again, so the lock
// held is always the one on the file at that path. Returns 0, ETIMEDOUT when the wait ran out, or
// the errno of the failed open (EINVAL for something other than a regular file).
int lockPackage(const std::string& lockPath, int waitSeconds, FileLock& lock);

// Takes the lock without waiting: true when `path` exists and no other run holds its lock.
bool lockIfFree(const std::string& path, FileLock& lock);

// The mkstemp pattern of a download's private file beside `targetPath`: "<target>.part-XXXXXX".
std::string privateDownloadPattern(const std::string& targetPath);

// True for a file name made by privateDownloadPattern.
bool isPrivateDownloadName(const std::string& name);
