#include "runtime/cachecleaning.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/environment.h"
#include "core/files.h"
#include "core/launchparams.h"
#include "core/log.h"
#include "core/texthelpers.h"
#include "server/events.h"

namespace {

struct CleaningRun {
    bool quiet = false;
    bool foreignFound = false;
};

bool hasCacheFileEnding(const std::string& name)
{
    const std::string ending = toLower(right(name, 4));
    return ending == ".xml" || ending == ".zip";
}

void removeEntry(CleaningRun& run, const std::string& root, const char* name, const char* kind)
{
    const std::string path = root + name;
    struct stat info {};
    // lstat: a link is an entry of its own; removing it never touches what it points to.
    const bool examined = lstat(path.c_str(), &info) == 0;
    if (examined && S_ISDIR(info.st_mode)) {
        const int result = removeDirectoryRecursive(path.c_str());
        if (!run.quiet)
            logPrintf("Deleting %s cache directory: %s (%d)\n", kind, path.c_str(), result);
        return;
    }
    if (!(examined && S_ISLNK(info.st_mode)) && !hasCacheFileEnding(name))
        return;
    const int result = unlink(path.c_str());
    if (!run.quiet)
        logPrintf("Deleting %s file: %s (%d)\n", kind, path.c_str(), result);
}

std::string resolvedPath(const std::string& path)
{
    char resolved[PATH_MAX];
    return realpath(path.c_str(), resolved) != nullptr ? std::string(resolved) : std::string();
}

// An empty or careless folder policy can make the home folder or "/" a cache root.
bool mayRemoveWhole(const std::string& root)
{
    const std::string resolved = resolvedPath(root);
    return !resolved.empty() && resolved != "/" && resolved != resolvedPath(homeDir());
}

void cleanFolder(CleaningRun& run, std::string root)
{
    addTrailingSlash(root);
    DIR* folder = opendir(root.c_str());
    if (folder == nullptr)
        return;
    while (const struct dirent* entry = readdir(folder)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        const char* kind = cacheEntryKind(entry->d_name);
        if (kind == nullptr)
            run.foreignFound = true;
        else
            removeEntry(run, root, entry->d_name, kind);
    }
    closedir(folder);
    if (run.foreignFound || !mayRemoveWhole(root))
        return;
    // A root that is a link is unlinked; its target stays.
    const int result = removeDirectoryRecursive(root.c_str());
    if (!run.quiet)
        logPrintf("Deleting root cache directory: %s (%d)\n", root.c_str(), result);
    run.foreignFound = false;
}

}  // namespace

const char* cacheEntryKind(const char* name)
{
    const std::string lower = toLower(makeString(name));
    if (lower.rfind("zemlauncher-", 0) == 0)
        return "launcher";
    if (lower.rfind("zemc-", 0) == 0)
        return "runtime";
    return nullptr;
}

void cleanupCache(LaunchParams* params, bool quiet)
{
    if (params == nullptr)
        return;
    const bool reporting = params->flags.launchRequested && !quiet;
    if (reporting)
        postLaunchEvent(*params, kEventStartClearCache, 0);
    CleaningRun run;
    run.quiet = quiet;
    if (!isSecureLaunch(*params))
        cleanFolder(run, getRuntimeRoot(*params));
    cleanFolder(run, params->storage.configFolder);
    if (reporting)
        postLaunchEvent(*params, kEventEndClearCacheSuccess, 0);
}
