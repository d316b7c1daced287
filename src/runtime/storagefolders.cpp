/*
 * Makes sure the config folder and the runtime root exist before the run goes on. It also opens
 * the log's folder after the same judgement a root gets. ensureStorageFolders opens or makes the
 * config folder first, then the runtime root, and closes each descriptor at once because only
 * their existence matters here. Each failure ends with status 2, and a root that cannot be reached
 * counts only when checkRuntimeRoot asks for it.
 */
#include "runtime/storagefolders.h"

#include <cstring>
#include <unistd.h>

#include "core/files.h"
#include "core/launchparams.h"
#include "runtime/folderowner.h"

namespace {

constexpr int kFailedStatus = 2;

}  // namespace

int openLogFolder(const std::string& folder)
{
    // The check is dropped: the caller learns only -1, and the run then keeps no log.
    FolderCheck check;
    return openCheckedFolder(folder, FolderRole::kRoot, check);
}

int openConfigFolder(const LaunchParams& params, FolderCheck& check)
{
    return openOrMakeCheckedFolder(params.storage.configFolder, FolderRole::kConfigFolder, kCacheFolderMode, check);
}

Outcome ensureStorageFolders(LaunchParams& params, int checkRuntimeRoot, const Message& message)
{
    const std::string& configFolderPath = params.storage.configFolder;
    FolderCheck check;
    const int configFolder = openConfigFolder(params, check);
    // A refusal is told apart from a plain failure. A refused verdict gets the folder's own
    // message, while a usable verdict with -1 means the make or open itself failed, with
    // check.error saying why.
    if (configFolder < 0 && check.verdict != FolderVerdict::kUsable)
        return endsWithMessage(kFailedStatus,
                               folderRefusalMessage(configFolderPath, check, FolderOrigin::kConfigFolder),
                               Severity::kError, BoxRule::kAlways);
    if (configFolder < 0) {
        const Message text = formatMessage("Unable to create Config/Log directory %s: %s\n", configFolderPath.c_str(),
                                           strerror(check.error));
        return endsWithMessage(kFailedStatus, text + message, Severity::kError, BoxRule::kAlways);
    }
    close(configFolder);
    const std::string runtimeRoot = getRuntimeRoot(params);
    const int root = openOrMakeCheckedFolder(runtimeRoot, FolderRole::kRoot, kCacheFolderMode, check);
    if (root >= 0)
        close(root);
    // A root that is refused is neither made nor used: those who would use it say so.
    if (root < 0 && check.verdict == FolderVerdict::kUsable && checkRuntimeRoot) {
        const Message text = formatMessage("Unable to access Binary Storage directory %s: %s\n", runtimeRoot.c_str(),
                                           strerror(check.error));
        return endsWithMessage(kFailedStatus, text + message, Severity::kWarning, BoxRule::kAlways);
    }
    return goesOn();
}
