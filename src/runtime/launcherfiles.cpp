/*
 * Prunes a freshly extracted package folder, working through directory descriptors from the top
 * folder down. Entries are judged without following links, so a symbolic link is neither kept as a
 * file nor descended into; it is removed. Files listed by relative path stay and get a file or
 * program mode, and folders holding nothing kept are removed. The walk stops at the first error
 * and returns its errno.
 */
#include "runtime/launcherfiles.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "core/files.h"
#include "core/log.h"

namespace {

struct Pruning {
    const std::set<std::string>& listed;
    const std::string& launcher;
};

// Declared ahead because pruneFolder and pruneEntry call each other.
int pruneFolder(const Pruning& pruning, int folder, const std::string& prefix, bool& keptAny);

// One entry of `folder`; the folder is private to this run, so it is judged by what it is now.
int pruneEntry(const Pruning& pruning, int folder, const std::string& prefix, const std::string& name,
               bool& keptAny)
{
    const std::string relative = prefix + name;
    struct stat info {};
    // With AT_SYMLINK_NOFOLLOW a link is judged as itself, and since it is neither a directory nor
    // a regular file it reaches the removal at the end.
    if (fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
        return errno;
    if (S_ISDIR(info.st_mode)) {
        const int inner = openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (inner < 0)
            return errno;
        bool innerKept = false;
        // The prefix grows by one folder per level: entry "run" inside "bin" is looked up as
        // "bin/run".
        int result = pruneFolder(pruning, inner, relative + "/", innerKept);
        // A folder gets its mode only when something inside it was kept.
        if (result == 0 && innerKept && fchmod(inner, kCacheFolderMode) != 0)
            result = errno;
        close(inner);
        // After its unlisted entries are gone, a folder with nothing kept is empty, so
        // AT_REMOVEDIR can remove it: if "a/b.txt" is unlisted, b.txt goes first and then a.
        if (result == 0 && !innerKept && unlinkat(folder, name.c_str(), AT_REMOVEDIR) != 0)
            result = errno;
        keptAny = keptAny || innerKept;
        return result;
    }
    if (S_ISREG(info.st_mode) && pruning.listed.count(relative) != 0) {
        keptAny = true;
        // The launcher is matched against the relative path, so it has to be given relative to the
        // top folder.
        const mode_t mode = relative == pruning.launcher ? kCacheProgramMode : kCacheFileMode;
        return fchmodat(folder, name.c_str(), mode, 0) == 0 ? 0 : errno;
    }
    logPrintf("Skipping launcher package entry %s: the launcher XML does not list it\n", relative.c_str());
    return unlinkat(folder, name.c_str(), 0) == 0 ? 0 : errno;
}

int pruneFolder(const Pruning& pruning, int folder, const std::string& prefix, bool& keptAny)
{
    std::vector<std::string> names;
    if (const int error = folderEntryNames(folder, names); error != 0)
        return error;
    for (const std::string& name : names) {
        if (const int result = pruneEntry(pruning, folder, prefix, name, keptAny); result != 0)
            return result;
    }
    return 0;
}

}  // namespace

int keepListedFiles(const std::string& folder, const std::set<std::string>& listed, const std::string& launcher)
{
    const int top = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (top < 0)
        return errno;
    const Pruning pruning{listed, launcher};
    bool keptAny = false;
    // The top folder itself is never removed, even when nothing in it was kept.
    const int result = pruneFolder(pruning, top, std::string(), keptAny);
    close(top);
    return result;
}
