#include "runtime/packagelock.h"

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <utility>

#include "core/files.h"
#include "core/interaction.h"
#include "core/launchparams.h"
#include "core/log.h"
#include "core/terminaltext.h"
#include "core/texthelpers.h"
#include "runtime/folderowner.h"
#include "runtime/lockholder.h"

namespace {

constexpr char kPrivateDownloadMark[] = ".part-";
constexpr size_t kPrivateDownloadSuffixLength = 6;
// Where other users' runs take the same locks they must be able to open them; elsewhere nobody else may.
constexpr mode_t kSharedLockFileMode = 0644;
constexpr mode_t kPrivateLockFileMode = 0600;
constexpr int kFolderRemakeAttempts = 100;

LockOpenedHook lockOpenedHook = nullptr;
LockOpenedHook lockFileCreatedHook = nullptr;

// Another user's lock file guards no bytes the run trusts: where other users' runs share the
// folder, one this run could open serves as a lock. In a private folder only the user's own do.
bool isUsableLockFile(const struct stat& info, bool inPrivateFolder)
{
    return S_ISREG(info.st_mode) && (isOwnOrRoot(info.st_uid, geteuid()) || !inPrivateFolder);
}

// The user's own lock files in a private folder are readable by nobody else, whatever made them.
void keepPrivate(int descriptor, const struct stat& info, bool inPrivateFolder)
{
    if (inPrivateFolder && info.st_uid == geteuid() && (info.st_mode & 07777) != kPrivateLockFileMode)
        fchmod(descriptor, kPrivateLockFileMode);
}

// Said once, in the log and, where no dialog can be shown, at once on standard error too: a run
// started from a terminal must not sit there silently.
void announceWait(const std::string& lockPath, const Message& holder)
{
    const Message line = "Waiting for " + holder + formatMessage(" that holds %s\n", lockPath.c_str());
    logMessage(line);
    if (!interaction().canShowDialogs(&getLaunchParams()))
        printMessage(stderr, line);
}

// The folder that holds the lock file at `path`, opened and judged as a root is, so that the lock
// is opened in the folder judged, whatever its path leads to meanwhile. A cleaning may have removed
// the folder it emptied while this run waited for a lock in it: it is made again, or found made
// again by another run, a bounded number of times. -1 with errno ENOENT when no folder that passes
// stands there (a refused one is named in the log), else with the errno of the failure.
int openLockFolder(const std::string& path, int& attempts)
{
    const std::string folder = folderHolding(path);
    FolderCheck check;
    const int descriptor = ++attempts <= kFolderRemakeAttempts
                               ? openOrMakeCheckedFolder(folder, FolderRole::kRoot, kCacheFolderMode, check)
                               : -1;
    if (descriptor >= 0)
        return descriptor;
    if (check.verdict != FolderVerdict::kUsable)
        logMessage(folderRefusalMessage(folder, check));
    errno = check.verdict == FolderVerdict::kUsable && check.error != 0 ? check.error : ENOENT;
    return -1;
}

bool isPrivateOpenFolder(int folder)
{
    struct stat info {};
    return fstat(folder, &info) == 0 &&
           isPrivateFolderFor(info, trustedIdsFor(info, "/proc/self/fd/" + std::to_string(folder)));
}

}  // namespace

std::string folderHolding(const std::string& path)
{
    const std::string named = withoutTrailingSlashes(path);
    const size_t slash = named.rfind('/');
    return slash == std::string::npos ? std::string(".") : named.substr(0, slash + 1);
}

bool isPrivateFolderFor(const struct stat& folder, const TrustedIds& ids)
{
    return ids.user != 0 && folder.st_uid == ids.user &&
           judgeFolder(folder, ids, FolderRole::kEntry) == FolderVerdict::kUsable;
}

bool isPrivateFolder(const std::string& folder)
{
    struct stat info {};
    return stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && isPrivateFolderFor(info, trustedIdsFor(info, folder));
}

int openLockFile(const std::string& path, int& error)
{
    const std::string named = withoutTrailingSlashes(path);
    const std::string name = named.substr(named.rfind('/') + 1);
    int attempts = 0;
    FileLock folder;
    for (;;) {
        if (!folder.held() && (folder.descriptor = openLockFolder(path, attempts)) < 0) {
            error = errno;
            return -1;
        }
        const bool inPrivateFolder = isPrivateOpenFolder(folder.descriptor);
        const mode_t lockFileMode = inPrivateFolder ? kPrivateLockFileMode : kSharedLockFileMode;
        int descriptor = openat(folder.descriptor, name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
        if (descriptor < 0 && errno == ENOENT) {
            descriptor = openat(folder.descriptor, name.c_str(),
                                O_RDONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, lockFileMode);
            // Another run made it in between: that one is opened.
            if (descriptor < 0 && errno == EEXIST)
                continue;
            // The folder was removed since it was opened.
            if (descriptor < 0 && errno == ENOENT) {
                folder.release();
                continue;
            }
            if (descriptor >= 0 && lockFileCreatedHook != nullptr)
                lockFileCreatedHook(path);
            if (descriptor >= 0)
                fchmod(descriptor, lockFileMode);
        }
        if (descriptor < 0) {
            error = errno;
            return -1;
        }
        struct stat info {};
        if (fstat(descriptor, &info) == 0 && isUsableLockFile(info, inPrivateFolder)) {
            keepPrivate(descriptor, info, inPrivateFolder);
            return descriptor;
        }
        close(descriptor);
        error = kUnusableLockFile;
        return -1;
    }
}

namespace {

// A lock file that cannot serve stops a run only where the run could change something: in a
// folder it cannot write it reads what the runs that can write put in place whole.
int unusableLockFileError(const std::string& path, int error)
{
    const bool unusable = error == kUnusableLockFile || error == EACCES || error == EPERM || error == ELOOP;
    if (!unusable)
        return error;
    if (faccessat(AT_FDCWD, folderHolding(path).c_str(), W_OK, AT_EACCESS) != 0)
        return errno == EROFS ? EROFS : EACCES;
    return messageIsEmpty(unusableLockFileReason(path)) ? error : kUnusableLockFile;
}

}  // namespace

FileLock::FileLock(FileLock&& other) noexcept : descriptor(other.descriptor), holder(std::move(other.holder))
{
    other.descriptor = -1;
}

FileLock& FileLock::operator=(FileLock&& other) noexcept
{
    if (this != &other) {
        release();
        descriptor = other.descriptor;
        holder = std::move(other.holder);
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

// A lock on a file that another run unlinked or replaced before it was locked excludes nobody.
bool descriptorIsAtPath(int descriptor, const std::string& path)
{
    struct stat held {};
    struct stat named {};
    return fstat(descriptor, &held) == 0 && lstat(withoutTrailingSlashes(path).c_str(), &named) == 0 &&
           isSameFile(held, named);
}

void setLockOpenedHook(LockOpenedHook hook)
{
    lockOpenedHook = hook;
}

void noteLockOpened(const std::string& path)
{
    if (lockOpenedHook != nullptr)
        lockOpenedHook(path);
}

void setLockFileCreatedHook(LockOpenedHook hook)
{
    lockFileCreatedHook = hook;
}

Message unusableLockFileReason(const std::string& lockPath)
{
    struct stat info {};
    if (lstat(lockPath.c_str(), &info) != 0)
        return Message();
    if (!S_ISREG(info.st_mode))
        return "is no regular file (owner " + ownerText(info.st_uid) + ")";
    if (!isUsableLockFile(info, isPrivateFolder(folderHolding(lockPath))))
        return "belongs to " + ownerText(info.st_uid);
    // Made by a launcher with a stricter umask, or of another user's: its owner must open it up or
    // remove it.
    if (faccessat(AT_FDCWD, lockPath.c_str(), R_OK, AT_EACCESS) != 0)
        return "cannot be read (owner " + ownerText(info.st_uid) + ")";
    return Message();
}

Message unusableLockFileMessage(const std::string& lockPath)
{
    return formatMessage("The lock file %s ", lockPath.c_str()) + unusableLockFileReason(lockPath) +
           ", so no launcher run of yours can take it. Its owner or an administrator can remove it.\n";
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
        int openError = 0;
        const int descriptor = openLockFile(lockPath, openError);
        if (descriptor < 0)
            return unusableLockFileError(lockPath, openError);
        noteLockOpened(lockPath);
        if (flock(descriptor, LOCK_EX | LOCK_NB) == 0) {
            if (descriptorIsAtPath(descriptor, lockPath)) {
                lock.descriptor = descriptor;
                return 0;
            }
            close(descriptor);
            continue;
        }
        const int error = errno;
        if (error != EWOULDBLOCK && error != EINTR) {
            close(descriptor);
            return error;
        }
        const bool timedOut = std::chrono::steady_clock::now() >= deadline;
        // Asked while the file is still open: the holder named is the one of this very file.
        if (timedOut || !announced)
            lock.holder = lockHolderText(descriptor);
        close(descriptor);
        if (timedOut)
            return ETIMEDOUT;
        if (!announced)
            announceWait(lockPath, lock.holder);
        announced = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

bool lockIfFree(const std::string& path, FileLock& lock)
{
    lock.release();
    lock.holder = Message();
    const int descriptor = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (descriptor < 0)
        return false;
    if (flock(descriptor, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK)
            lock.holder = lockHolderText(descriptor);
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
