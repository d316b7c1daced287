#include "core/files.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "core/log.h"

int fileExists(const char* path)
{
    // Not blocking: opening a pipe to read would wait for a writer.
    const int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return 0;
    close(fd);
    return 1;
}

bool fileCanBeOpened(const std::string& path)
{
    std::ifstream stream(path);
    return stream.good();
}

namespace {

constexpr mode_t kOthersWrite = S_IWGRP | S_IWOTH;

RemovalStepHook removalStepHook = nullptr;

int removeEntryAt(int folder, const char* name);

// Empties the open folder `folder` (which the caller closes); 0, or the first failure.
int removeContents(int folder)
{
    std::vector<std::string> names;
    if (folderEntryNames(folder, names) != 0)
        return -1;
    for (const std::string& name : names) {
        if (removeEntryAt(folder, name.c_str()) != 0)
            return -1;
    }
    return 0;
}

// Enters the folder `name` of `parent` only when it still is a folder of this user: a link put in
// its place since it was examined is not opened (O_NOFOLLOW), so it is unlinked as what it is now.
int removeFolderAt(int parent, const char* name)
{
    const int folder = openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folder < 0)
        return errno == ENOTDIR || errno == ELOOP ? unlinkat(parent, name, 0) : -1;
    struct stat info {};
    int result = fstat(folder, &info);
    // Another user's folder is never entered: whatever it holds is theirs to move.
    if (result == 0 && info.st_uid != geteuid()) {
        errno = EPERM;
        result = -1;
    }
    if (result == 0)
        result = removeContents(folder);
    close(folder);
    if (result == 0)
        result = unlinkat(parent, name, AT_REMOVEDIR);
    return result;
}

int removeEntryAt(int folder, const char* name)
{
    struct stat info {};
    if (fstatat(folder, name, &info, AT_SYMLINK_NOFOLLOW) != 0)
        return -1;
    if (removalStepHook != nullptr)
        removalStepHook(folder, name);
    return S_ISDIR(info.st_mode) ? removeFolderAt(folder, name) : unlinkat(folder, name, 0);
}

}  // namespace

int folderEntryNames(int folder, std::vector<std::string>& names)
{
    names.clear();
    const int listing = dup(folder);
    DIR* entries = listing >= 0 ? fdopendir(listing) : nullptr;
    if (entries == nullptr) {
        const int error = errno;
        if (listing >= 0)
            close(listing);
        return error;
    }
    // The listing starts at the beginning even when the descriptor was read before.
    rewinddir(entries);
    while (const struct dirent* entry = readdir(entries)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..")
            names.push_back(name);
    }
    closedir(entries);
    return 0;
}

void setRemovalStepHook(RemovalStepHook hook)
{
    removalStepHook = hook;
}

int removeTreeAt(int folder, const char* name)
{
    return removeEntryAt(folder, name);
}

std::string withoutTrailingSlashes(std::string path)
{
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

bool isSameFile(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

int removeDirectoryRecursive(const char* path)
{
    const std::string top = withoutTrailingSlashes(path);
    struct stat info {};
    // A plain file is no folder to remove.
    if (lstat(top.c_str(), &info) != 0 || !(S_ISDIR(info.st_mode) || S_ISLNK(info.st_mode)))
        return -1;
    return removeTreeAt(AT_FDCWD, top.c_str());
}

int removeFromPlace(const std::string& path)
{
    struct stat info {};
    if (lstat(path.c_str(), &info) != 0)
        return errno == ENOENT ? 0 : errno;
    const int result = S_ISDIR(info.st_mode) ? removeDirectoryRecursive(path.c_str()) : unlink(path.c_str());
    return result == 0 ? 0 : (errno != 0 ? errno : EIO);
}

void readStreamChunk64(std::istream& stream, std::string& target)
{
    char buffer[64];
    stream.read(buffer, sizeof buffer);
    target.assign(buffer, static_cast<size_t>(stream.gcount()));
}

namespace {

// The umask read without setting it: read by setting it to 0 and back, two threads that do so at
// once can leave it at 0 for the rest of the process, and a thread that makes a file meanwhile
// makes it writable by all.
mode_t processUmask()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("Umask:", 0) == 0)
            return static_cast<mode_t>(strtoul(line.c_str() + strlen("Umask:"), nullptr, 8));
    }
    // Kernels before 4.7 do not report it: there it can only be read by setting it.
    const mode_t mask = umask(0);
    umask(mask);
    return mask;
}

}  // namespace

unsigned cacheMode(unsigned mode)
{
    return mode & ~static_cast<unsigned>(processUmask() | kOthersWrite);
}

CacheUmask::CacheUmask() : saved_(umask(processUmask() | kOthersWrite))
{
}

CacheUmask::~CacheUmask()
{
    umask(static_cast<mode_t>(saved_));
}

int makeFolder(const std::string& path, unsigned mode)
{
    if (mkdir(path.c_str(), static_cast<mode_t>(mode)) == 0)
        return 0;
    const int error = errno;
    struct stat info {};
    if (error == EEXIST && stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode))
        return 0;
    return error;
}

int giveFileMode(const std::string& path, unsigned mode)
{
    struct stat info {};
    if (stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && (info.st_mode & 07777) == mode)
        return 0;
    return chmod(path.c_str(), static_cast<mode_t>(mode)) == 0 ? 0 : errno;
}

bool writeAll(int fd, std::string_view text)
{
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

int readRegularFile(const std::string& path, std::string& text)
{
    text.clear();
    // Not blocking: opening a FIFO to read would wait for a writer.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return errno;
    struct stat info {};
    int error = fstat(fd, &info) != 0 ? errno : S_ISREG(info.st_mode) ? 0 : EINVAL;
    char buffer[65536];
    while (error == 0) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0)
            text.append(buffer, static_cast<size_t>(n));
        else if (n == 0)
            break;
        else if (errno != EINTR)
            error = errno;
    }
    close(fd);
    return error;
}

std::string currentFolder()
{
    char folder[4096];
    if (getcwd(folder, sizeof folder) != nullptr)
        return folder;
    const int error = errno;
    logPrintf("Cannot get current directory because %d: %s\n", error, strerror(error));
    errno = error;
    return std::string();
}

std::string absolutePath(const std::string& path, const std::string& folder)
{
    if (path.empty() || path.front() == '/' || folder.empty())
        return path;
    return folder.back() == '/' ? folder + path : folder + "/" + path;
}
