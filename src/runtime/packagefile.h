// A package ZIP held open from its check to the end of its extraction, so that the bytes
// extracted are the bytes that were checked, whatever happens to its path meanwhile.
#pragma once

#include <string>
#include <sys/types.h>

#include "runtime/folderowner.h"

struct PackageFile {
    PackageFile() = default;
    PackageFile(const PackageFile&) = delete;
    PackageFile& operator=(const PackageFile&) = delete;
    ~PackageFile();

    void close();
    // Whether the open file is the file of that device and inode.
    bool isFile(dev_t device, ino_t inode) const;

    int fd = -1;
    // The owner of the file last opened, kept for the message when it is another user.
    uid_t owner = 0;
};

// Opens the regular file at `path` for reading, never through a link: 0, the errno of the
// failure (EINVAL for something that is not a regular file), or kOtherUsersFile (nothing left
// open, `package.owner` naming the owner).
int openPackageFile(const std::string& path, PackageFile& package);
