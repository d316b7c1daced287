#include "core/files.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

#include "core/log.h"

int fileExists(const char* path)
{
    FILE* file = fopen(path, "r");
    if (file == nullptr)
        return 0;
    fclose(file);
    return 1;
}

bool fileCanBeOpened(const std::string& path)
{
    std::ifstream stream(path);
    return stream.good();
}

int removeDirectoryRecursive(const char* path)
{
    // A trailing "/" would make the open below follow a link named by the path itself.
    std::string top = path;
    while (top.size() > 1 && top.back() == '/')
        top.pop_back();
    // A link is removed itself, never followed: not even at the top of the tree.
    const int fd = open(top.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat info {};
    if (fd < 0)
        return lstat(top.c_str(), &info) == 0 && S_ISLNK(info.st_mode) ? unlink(top.c_str()) : -1;
    DIR* folder = fdopendir(fd);
    if (folder == nullptr) {
        close(fd);
        return -1;
    }
    int result = 0;
    while (const struct dirent* entry = readdir(folder)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        const std::string child = top + "/" + name;
        if (lstat(child.c_str(), &info) != 0) {
            result = -1;
            break;
        }
        result = S_ISDIR(info.st_mode) ? removeDirectoryRecursive(child.c_str()) : unlink(child.c_str());
        if (result != 0)
            break;
    }
    closedir(folder);
    return result != 0 ? result : rmdir(top.c_str());
}

void readStreamChunk64(std::istream& stream, std::string& target)
{
    char buffer[64];
    stream.read(buffer, sizeof buffer);
    target.assign(buffer, static_cast<size_t>(stream.gcount()));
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

std::string currentFolder()
{
    char folder[4096];
    if (getcwd(folder, sizeof folder) != nullptr)
        return folder;
    const int error = errno;
    logPrintf("Cannot get current directory because %d: %s\n", error, strerror(error));
    return std::string();
}
