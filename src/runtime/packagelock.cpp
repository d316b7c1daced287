#include "runtime/packagelock.h"

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "core/interaction.h"
#include "core/launchparams.h"
#include "core/log.h"
#include "core/terminaltext.h"

namespace {

constexpr char kPrivateDownloadMark[] = ".part-";
constexpr size_t kPrivateDownloadSuffixLength = 6;

int openLockFile(const std::string& path)
{
    // Read-only is enough for flock, so a lock file made by another user of a shared root serves.
    // Not blocking: a pipe planted in its place must not hold the run; it is refused (EINVAL).
    const int descriptor =
        open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0644);
    struct stat info {};
    if (descriptor < 0 || (fstat(descriptor, &info) == 0 && S_ISREG(info.st_mode)))
        return descriptor;
    close(descriptor);
    errno = EINVAL;
    return -1;
}

// Said once, in the log and, where no dialog can be shown, at once on standard error too: a run
// started from a terminal must not sit there silently.
void announceWait(const std::string& lockPath)
{
    const std::string line = "Waiting for another launcher run that holds " + lockPath + "\n";
    logPrintf("%s", line.c_str());
    if (!interaction().canShowDialogs(&getLaunchParams()))
        printTerminalSafe(stderr, line);
}

// A lock on a file that another run unlinked or replaced while this one waited excludes nobody.
bool lockedFileIsAtPath(int descriptor, const std::string& path)
{
    struct stat held {};
    struct stat named {};
    return fstat(descriptor, &held) == 0 && lstat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
           held.st_ino == named.st_ino;
}

}  // namespace

FileLock::FileLock(FileLock&& other) noexcept : descriptor(other.descriptor)
{
    other.descriptor = -1;
}

FileLock& FileLock::operator=(FileLock&& other) noexcept
{
    if (this != &other) {
        release();
        descriptor = other.descriptor;
        other.descriptor = -1;
    }
    return *this;
}

FileLock::~FileLock()
{
    release();
}

void FileLock::release()
{
    if (descriptor >= 0)
        close(descriptor);
    descriptor = -1;
}

std::string packageLockPath(const std::string& packagePath)
{
    return packagePath + ".lock";
}

int lockPackage(const std::string& lockPath, int waitSeconds, FileLock& lock)
{
    lock.release();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(waitSeconds);
    bool announced = false;
    for (;;) {
        const int descriptor = openLockFile(lockPath);
        if (descriptor < 0)
            return errno;
        if (flock(descriptor, LOCK_EX | LOCK_NB) == 0) {
            if (lockedFileIsAtPath(descriptor, lockPath)) {
                lock.descriptor = descriptor;
                return 0;
            }
            close(descriptor);
            continue;
        }
        const int error = errno;
        close(descriptor);
        if (error != EWOULDBLOCK && error != EINTR)
            return error;
        if (std::chrono::steady_clock::now() >= deadline)
            return ETIMEDOUT;
        if (!announced)
            announceWait(lockPath);
        announced = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

bool lockIfFree(const std::string& path, FileLock& lock)
{
    lock.release();
    const int descriptor = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (descriptor < 0)
        return false;
    if (flock(descriptor, LOCK_EX | LOCK_NB) != 0) {
        close(descriptor);
        return false;
    }
    lock.descriptor = descriptor;
    return true;
}

std::string privateDownloadPattern(const std::string& targetPath)
{
    return targetPath + kPrivateDownloadMark + std::string(kPrivateDownloadSuffixLength, 'X');
}

bool isPrivateDownloadName(const std::string& name)
{
    const size_t markLength = sizeof(kPrivateDownloadMark) - 1;
    const size_t suffixStart = name.size() >= kPrivateDownloadSuffixLength ? name.size() - kPrivateDownloadSuffixLength : 0;
    if (suffixStart < markLength + 1 || name.compare(suffixStart - markLength, markLength, kPrivateDownloadMark) != 0)
        return false;
    for (size_t i = suffixStart; i < name.size(); ++i) {
        const char c = name[i];
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')))
            return false;
    }
    return true;
}
