#include "runtime/privatefolder.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/files.h"
#include "core/log.h"

std::string privateFolderName(const PrivateFolder& folder)
{
    return folder.path.substr(0, folder.path.size() - 1);
}

unsigned lessUmask(unsigned mode)
{
    const mode_t mask = umask(0);
    umask(mask);
    return mode & ~static_cast<unsigned>(mask);
}

PrivateFolder::~PrivateFolder()
{
    discardPrivateFolder(*this);
}

int makePrivateFolder(const std::string& finalPath, PrivateFolder& folder)
{
    std::string path = privateDownloadPattern(finalPath);
    if (mkdtemp(path.data()) == nullptr)
        return errno;
    folder.path = path + "/";
    folder.lock.release();
    const int descriptor = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (descriptor < 0 || flock(descriptor, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        if (descriptor >= 0)
            close(descriptor);
        discardPrivateFolder(folder);
        return error;
    }
    folder.lock.descriptor = descriptor;
    return 0;
}

int putFolderInPlace(PrivateFolder& folder, const std::string& finalPath, unsigned mode)
{
    if (const int error = removeFromPlace(finalPath); error != 0)
        return error;
    if (fchmod(folder.lock.descriptor, static_cast<mode_t>(mode)) != 0 ||
        rename(privateFolderName(folder).c_str(), finalPath.c_str()) != 0)
        return errno;
    folder.path.clear();
    folder.lock.release();
    return 0;
}

void discardPrivateFolder(PrivateFolder& folder)
{
    if (!folder.path.empty() && removeDirectoryRecursive(privateFolderName(folder).c_str()) != 0)
        logPrintf("Could not remove %s: %s\n", folder.path.c_str(), strerror(errno));
    folder.path.clear();
    folder.lock.release();
}
