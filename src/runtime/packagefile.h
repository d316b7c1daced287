// A package ZIP held open from its check to the end of its extraction, so that the bytes
// extracted are the bytes that were checked, whatever happens to its path meanwhile.
#pragma once

#include <string>
#include <sys/types.h>

struct PackageFile {
    PackageFile() = default;
    PackageFile(const PackageFile&) = delete;
    PackageFile& operator=(const PackageFile&) = delete;
    ~PackageFile();

    void close();
    // Whether the open file is the file of that device and inode.
    bool isFile(dev_t device, ino_t inode) const;

    int fd = -1;
};

// Opens the regular file at `path` for reading, never through a link: 0, or the errno of the
// failure (EINVAL for something that is not a regular file).
int openPackageFile(const std::string& path, PackageFile& package);
