#include "runtime/storagefolders.h"

#include "core/files.h"
#include "core/launchparams.h"
#include "core/texthelpers.h"

Outcome ensureStorageFolders(LaunchParams& params, int checkRuntimeRoot, const std::string& message)
{
    std::string text;
    if (makeFolder(params.storage.configFolder, kCacheFolderMode) != 0) {
        formatString(text, "Unable to create Config/Log directory %s\n%s", params.storage.configFolder.c_str(),
                     message.c_str());
        return endsWithMessage(2, text, Severity::kError, BoxRule::kAlways);
    }
    const std::string runtimeRoot = getRuntimeRoot(params);
    if (makeFolder(runtimeRoot, kCacheFolderMode) != 0 && checkRuntimeRoot) {
        formatString(text, "Unable to access Binary Storage directory %s\n%s", runtimeRoot.c_str(),
                     message.c_str());
        return endsWithMessage(2, text, Severity::kWarning, BoxRule::kAlways);
    }
    return goesOn();
}
