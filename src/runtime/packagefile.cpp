/*
 * Opens a package file for reading and keeps its descriptor only once it is a regular file with an
 * acceptable owner.
 */
#include "runtime/packagefile.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

PackageFile::~PackageFile()
{
    close();
}

void PackageFile::close()
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

bool PackageFile::isFile(dev_t device, ino_t inode) const
{
    struct stat info {};
    return fd >= 0 && fstat(fd, &info) == 0 && info.st_dev == device && info.st_ino == inode;
}

int openPackageFile(const std::string& path, PackageFile& package)
{
    package.close();
    // Not blocking: a pipe planted in the cache must not hold the run.
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return errno;
    struct stat info {};
    const int flags = fcntl(fd, F_GETFL);
    // The non-blocking open keeps a FIFO from stalling; blocking is restored once fstat shows a
    // regular file.
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        // If fstat failed, info stays zeroed, S_ISREG is false, and EINVAL is returned.
        const int error = S_ISREG(info.st_mode) ? errno : EINVAL;
        ::close(fd);
        return error;
    }
    if (const int judged = judgeFileOwner(fd, package.owner); judged != 0) {
        ::close(fd);
        return judged;
    }
    package.fd = fd;
    return 0;
}
