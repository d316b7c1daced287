/*
 * Opens folders below the config folder one component at a time, each through its parent's
 * descriptor, so that no path is resolved again between its judgement and its use.
 * openConfigSubfolder starts from the judged config folder, makes missing components when asked,
 * refuses links and judges every folder as an entry. createConfigWorkingDir applies it to the
 * manifest's cache folder and turns a failure into a message that ends the run with status 2.
 */
#include "runtime/workingfolder.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "core/files.h"
#include "core/launchparams.h"
#include "core/texthelpers.h"
#include "runtime/folderowner.h"
#include "runtime/manifest.h"
#include "runtime/storagefolders.h"

namespace {

constexpr int kFailedStatus = 2;

// The component `name` of the open folder `parent`, opened where it stands and judged on its
// descriptor. -1 with `check` saying why.
int openComponent(int parent, const std::string& name, bool make, FolderCheck& check)
{
    // EEXIST is not a failure: an existing component is opened and judged just as a new one is.
    if (make && mkdirat(parent, name.c_str(), kCacheFolderMode) != 0 && errno != EEXIST) {
        check.error = errno;
        return -1;
    }
    // O_NOFOLLOW makes a link in this place fail rather than be followed, and the fstatat below
    // then tells whether a link was the reason.
    const int folder = openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folder < 0) {
        check.error = errno;
        // A link is told apart from a file in the way: the way out differs.
        struct stat info {};
        if (fstatat(parent, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode))
            check.error = ELOOP;
        return -1;
    }
    return judgeOpenFolder(folder, FolderRole::kEntry, check);
}

}  // namespace

int openConfigSubfolder(const LaunchParams& params, const std::string& relative, bool make, FolderCheck& check)
{
    std::string path = withoutTrailingSlashes(params.storage.configFolder);
    int folder = openConfigFolder(params, check);
    std::vector<std::string> names;
    // Empty names from leading, doubled or trailing slashes are dropped, so "a//b/" walks "a" and
    // then "b".
    for (const std::string& name : split(relative, "/"))
        if (!name.empty())
            names.push_back(name);
    // Each parent is closed once its child is opened or has failed. The walk stops at the first
    // -1, leaving `check` as that component set it, and `path` names the folder reached.
    for (size_t i = 0; folder >= 0 && i < names.size(); ++i) {
        path += "/" + names[i];
        const int next = openComponent(folder, names[i], make, check);
        close(folder);
        folder = next;
    }
    // A refused folder above the one asked for is named as the folder it lies in.
    if (folder < 0 && check.verdict != FolderVerdict::kUsable && check.holder.empty() &&
        path != withoutTrailingSlashes(params.storage.configFolder + relative))
        check.holder = path;
    return folder;
}

Outcome createConfigWorkingDir(const LaunchParams& params, const RuntimeManifest& manifest, int& descriptor)
{
    const std::string folder = manifest.getConfigDir();
    FolderCheck check;
    descriptor = openConfigSubfolder(params, manifest.getCacheFolderName(), true, check);
    if (descriptor >= 0)
        return goesOn();
    const std::string named = withoutTrailingSlashes(folder);
    Message text;
    // Cases are taken in this order: a refusal, then a link found by openComponent (ELOOP), then
    // any other failure.
    if (check.verdict != FolderVerdict::kUsable)
        text = folderRefusalMessage(folder, check, FolderOrigin::kConfigFolder);
    else if (check.error == ELOOP)
        text = formatMessage("The client's working folder %s is a link, which the launcher does not follow. Remove "
                             "the link (rm %s) and the launcher makes the folder in its place.\n",
                             named.c_str(), named.c_str());
    else
        text = formatMessage("Unable to create zemc Config working directory %s\n", folder.c_str());
    return endsWithMessage(kFailedStatus, text, Severity::kError, BoxRule::kAlways);
}
