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

// Makes and locks one private folder: 0, EAGAIN when it was gone before it was locked, or the errno.
int tryPrivateFolder(const std::string& finalPath, PrivateFolder& folder)
{
    std::string path = privateDownloadPattern(finalPath);
    if (mkdtemp(path.data()) == nullptr)
        return errno;
    folder.path = path + "/";
    folder.lock.release();
    const int descriptor = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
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

// Opens the folder in place into `lock` (not locked yet): 0, EPERM for a folder the ownership rule
// refuses, or the errno of the open.
int openFolderInPlace(const std::string& path, FileLock& lock, FolderCheck& check)
{
    lock.release();
    lock.descriptor = openCheckedFolder(path, FolderRole::kEntry, check);
    if (lock.held())
        return 0;
    return check.verdict != FolderVerdict::kUsable ? EPERM : check.error;
}

}  // namespace

int makePrivateFolder(const std::string& finalPath, PrivateFolder& folder)
{
    int error = EAGAIN;
    for (int attempt = 0; attempt < kPrivateFolderAttempts && error == EAGAIN; ++attempt)
        error = tryPrivateFolder(finalPath, folder);
    return error;
}

int lockFolderInUse(const std::string& path, FileLock& lock, FolderCheck& check)
{
    if (const int error = openFolderInPlace(path, lock, check); error != 0)
        return error;
    // Not waiting: whoever holds the exclusive lock while this run holds the package's is no run
    // of the launcher, and might hold it for ever.
    if (flock(lock.descriptor, LOCK_SH | LOCK_NB) != 0) {
        const int error = errno;
        lock.release();
        return error;
    }
    if (!descriptorIsAtPath(lock.descriptor, path)) {
        lock.release();
        return ENOENT;
    }
    return 0;
}

int lockFolderForChange(const std::string& path, FileLock& inPlace)
{
    FolderCheck check;
    if (!inPlace.held()) {
        if (const int error = openFolderInPlace(path, inPlace, check); error != 0)
            return isGoneFromPlace(error) ? 0 : error;
    }
    if (flock(inPlace.descriptor, LOCK_EX | LOCK_NB) == 0)
        return 0;
    const int error = errno;
    inPlace.release();
    return error;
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
    // Shared from the start: no cleaning can take the folder before its client runs.
    flock(folder.lock.descriptor, LOCK_SH);
    inPlace = std::move(folder.lock);
    folder.path.clear();
    return 0;
}

void discardPrivateFolder(PrivateFolder& folder)
{
    if (!folder.path.empty() && removeDirectoryRecursive(privateFolderName(folder).c_str()) != 0)
        logPrintf("Could not remove %s: %s\n", folder.path.c_str(), strerror(errno));
    folder.path.clear();
    folder.lock.release();
}
