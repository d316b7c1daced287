#include "runtime/storagefolders.h"

#include <cerrno>
#include <unistd.h>

#include "core/files.h"
#include "core/launchparams.h"
#include "runtime/folderowner.h"

namespace {

constexpr int kFailedStatus = 2;

}  // namespace

int openConfigFolder(const LaunchParams& params, FolderCheck& check)
{
    const std::string& folder = params.storage.configFolder;
    const int descriptor = openCheckedFolder(folder, FolderRole::kConfigFolder, check);
    if (descriptor >= 0 || check.verdict != FolderVerdict::kUsable || check.error != ENOENT)
        return descriptor;
    // Every folder on its path passed, so no one else can put anything there meanwhile.
    if (const int error = makeFolder(folder, kCacheFolderMode); error != 0) {
        check.error = error;
        return -1;
    }
    return openCheckedFolder(folder, FolderRole::kConfigFolder, check);
}

Outcome ensureStorageFolders(LaunchParams& params, int checkRuntimeRoot, const Message& message)
{
    const std::string& configFolderPath = params.storage.configFolder;
    FolderCheck check;
    const int configFolder = openConfigFolder(params, check);
    if (configFolder < 0 && check.verdict != FolderVerdict::kUsable)
        return endsWithMessage(kFailedStatus,
                               folderRefusalMessage(configFolderPath, check, FolderOrigin::kConfigFolder),
                               Severity::kError, BoxRule::kAlways);
    if (configFolder < 0) {
        const Message text = formatMessage("Unable to create Config/Log directory %s\n", configFolderPath.c_str());
        return endsWithMessage(kFailedStatus, text + message, Severity::kError, BoxRule::kAlways);
    }
    close(configFolder);
    const std::string runtimeRoot = getRuntimeRoot(params);
    if (makeFolder(runtimeRoot, kCacheFolderMode) != 0 && checkRuntimeRoot) {
        const Message text = formatMessage("Unable to access Binary Storage directory %s\n", runtimeRoot.c_str());
        return endsWithMessage(kFailedStatus, text + message, Severity::kWarning, BoxRule::kAlways);
    }
    return goesOn();
}
