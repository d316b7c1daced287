#include "runtime/privatefolder.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#include "core/files.h"
#include "core/log.h"
#include "runtime/lockholder.h"

std::string privateFolderName(const PrivateFolder& folder)
{
    return folder.path.substr(0, folder.path.size() - 1);
}

PrivateFolder::~PrivateFolder()
{
    discardPrivateFolder(*this);
}

namespace {

// A cleaning may remove a private folder between its creation and its lock; it is made anew.
constexpr int kPrivateFolderAttempts = 100;

bool isGoneFromPlace(int error)
{
    return error == ENOENT || error == ENOTDIR || error == ELOOP;
}

// Takes `kind` (LOCK_SH or LOCK_EX) on `lock`: 0, or the errno with `lock` released (and, when
// another process holds it, `lock.holder` naming that one).
int lockWithoutWaiting(FileLock& lock, int kind)
{
    if (flock(lock.descriptor, kind | LOCK_NB) == 0)
        return 0;
    const int error = errno;
    if (error == EWOULDBLOCK)
        lock.holder = lockHolderText(lock.descriptor);
    lock.release();
    return error;
}

// Makes and locks one private folder: 0, EAGAIN when it was gone before it was locked, or the errno.
int tryPrivateFolder(const std::string& finalPath, PrivateFolder& folder)
{
    std::string path = privateDownloadPattern(finalPath);
    if (mkdtemp(path.data()) == nullptr)
        return errno;
    folder.path = path + "/";
    folder.lock.release();
    const int descriptor = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (descriptor >= 0)
        noteLockOpened(path);
    if (descriptor >= 0 && flock(descriptor, LOCK_EX | LOCK_NB) == 0 && descriptorIsAtPath(descriptor, path)) {
        folder.lock.descriptor = descriptor;
        return 0;
    }
    const int openError = descriptor < 0 ? errno : 0;
    if (descriptor >= 0)
        close(descriptor);
    discardPrivateFolder(folder);
    return openError != 0 && !isGoneFromPlace(openError) ? openError : EAGAIN;
}

// Opens the folder in place into `folder` (not locked yet): 0, EPERM for a folder the ownership
// rule refuses, or the errno of the open.
int openFolderInPlace(const std::string& path, FileLock& folder, FolderCheck& check)
{
    folder.release();
    folder.descriptor = openCheckedFolder(path, FolderRole::kEntry, check);
    if (folder.held())
        return 0;
    return check.verdict != FolderVerdict::kUsable ? EPERM : check.error;
}

// Opens what the in-use lock of the folder at `path`, open as `folder`, is taken on, into `lock`:
// the lock file beside it in a private root, else the folder itself (moved from `folder`).
int openInUseLock(const std::string& path, FileLock& folder, FileLock& lock)
{
    lock.release();
    if (!isPrivateFolder(folderHolding(path))) {
        lock = std::move(folder);
        return 0;
    }
    int error = 0;
    lock.descriptor = openLockFile(inUseLockPath(path), error);
    return lock.held() ? 0 : (error == kUnusableLockFile ? EPERM : error);
}

// Whether `lock`, taken on what openInUseLock opened, still guards the folder at `path`, which
// `folder` (when it holds anything) was opened as: neither was removed or replaced meanwhile.
bool stillInPlace(const std::string& path, const FileLock& folder, const FileLock& lock)
{
    if (!folder.held())
        return descriptorIsAtPath(lock.descriptor, path);
    return descriptorIsAtPath(lock.descriptor, inUseLockPath(path)) && descriptorIsAtPath(folder.descriptor, path);
}

// The folder just put in place, open as `placed`, is held shared from the start: no cleaning can
// take it before its client runs. The exclusive lock taken for the change becomes that shared one.
int holdPlacedFolder(const std::string& finalPath, FileLock& placed, FileLock& inPlace)
{
    if (!isPrivateFolder(folderHolding(finalPath))) {
        flock(placed.descriptor, LOCK_SH);
        inPlace = std::move(placed);
        return 0;
    }
    placed.release();
    FileLock none;
    if (!inPlace.held())
        if (const int error = openInUseLock(finalPath, none, inPlace); error != 0)
            return error;
    return flock(inPlace.descriptor, LOCK_SH) == 0 ? 0 : errno;
}

}  // namespace

int makePrivateFolder(const std::string& finalPath, PrivateFolder& folder)
{
    int error = EAGAIN;
    for (int attempt = 0; attempt < kPrivateFolderAttempts && error == EAGAIN; ++attempt)
        error = tryPrivateFolder(finalPath, folder);
    return error;
}

std::string inUseLockPath(const std::string& folderPath)
{
    return withoutTrailingSlashes(folderPath) + ".inuse";
}

int lockFolderInUse(const std::string& path, FileLock& lock, FolderCheck& check)
{
    FileLock folder;
    if (const int error = openFolderInPlace(path, folder, check); error != 0)
        return error;
    if (const int error = openInUseLock(path, folder, lock); error != 0)
        return error;
    noteLockOpened(path);
    // Not waiting: whoever holds the exclusive lock while this run holds the package's is no run
    // of the launcher, and might hold it for ever.
    if (const int error = lockWithoutWaiting(lock, LOCK_SH); error != 0)
        return error;
    if (!stillInPlace(path, folder, lock)) {
        lock.release();
        return ENOENT;
    }
    return 0;
}

int lockOpenFolderForChange(const std::string& path, FileLock& folder, FileLock& lock)
{
    if (const int error = openInUseLock(path, folder, lock); error != 0)
        return error;
    return lockWithoutWaiting(lock, LOCK_EX);
}

int lockFolderForChange(const std::string& path, FileLock& inPlace)
{
    if (inPlace.held())
        return lockWithoutWaiting(inPlace, LOCK_EX);
    FolderCheck check;
    FileLock folder;
    if (const int error = openFolderInPlace(path, folder, check); error != 0)
        return isGoneFromPlace(error) ? 0 : error;
    return lockOpenFolderForChange(path, folder, inPlace);
}

int putFolderInPlace(PrivateFolder& folder, const std::string& finalPath, unsigned mode, FileLock& inPlace)
{
    if (const int error = lockFolderForChange(finalPath, inPlace); error != 0)
        return error;
    if (const int error = removeFromPlace(finalPath); error != 0)
        return error;
    if (fchmod(folder.lock.descriptor, static_cast<mode_t>(mode)) != 0 ||
        rename(privateFolderName(folder).c_str(), finalPath.c_str()) != 0)
        return errno;
    folder.path.clear();
    return holdPlacedFolder(finalPath, folder.lock, inPlace);
}

void discardPrivateFolder(PrivateFolder& folder)
{
    if (!folder.path.empty() && removeDirectoryRecursive(privateFolderName(folder).c_str()) != 0)
        logPrintf("Could not remove %s: %s\n", folder.path.c_str(), strerror(errno));
    folder.path.clear();
    folder.lock.release();
}
