#include "runtime/storagefolders.h"

#include "core/files.h"
#include "core/launchparams.h"
#include "core/log.h"
#include "core/texthelpers.h"
#include "desktop/messagebox.h"

namespace {

[[noreturn]] void failFolder(LaunchParams& params, const std::string& text, int warning)
{
    logPrintf("%s", text.c_str());
    showMessageBox(&params, warning, 0, 1, text);
    exitLauncher(2);
}

}  // namespace

void ensureStorageFolders(LaunchParams& params, int checkRuntimeRoot, const std::string& message)
{
    std::string text;
    if (makeFolder(params.configFolder, 0775) != 0) {
        formatString(text, "Unable to create Config/Log directory %s\n%s", params.configFolder.c_str(),
                     message.c_str());
        failFolder(params, text, 0);
    }
    const std::string runtimeRoot = getRuntimeRoot(params);
    if (makeFolder(runtimeRoot, 0775) != 0 && checkRuntimeRoot) {
        formatString(text, "Unable to access Binary Storage directory %s\n%s", runtimeRoot.c_str(),
                     message.c_str());
        failFolder(params, text, 1);
    }
}
