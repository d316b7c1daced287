#include "core/files.h"

#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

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
    DIR* folder = opendir(path);
    if (folder == nullptr)
        return -1;
    int result = 0;
    while (const struct dirent* entry = readdir(folder)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        const std::string child = std::string(path) + "/" + name;
        struct stat info {};
        // lstat: a link inside the tree is removed itself, never followed out of the tree.
        if (lstat(child.c_str(), &info) != 0) {
            result = -1;
            break;
        }
        result = S_ISDIR(info.st_mode) ? removeDirectoryRecursive(child.c_str()) : unlink(child.c_str());
        if (result != 0)
            break;
    }
    closedir(folder);
    return result != 0 ? result : rmdir(path);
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

bool writeAll(int fd, const std::string& text)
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
