#include "runtime/workingfolder.h"

#include "core/files.h"
#include "core/texthelpers.h"
#include "runtime/manifest.h"

Outcome createConfigWorkingDir(const RuntimeManifest& manifest)
{
    const std::string folder = manifest.getConfigDir();
    if (makeFolder(folder, kCacheFolderMode) == 0)
        return goesOn();
    std::string text;
    formatString(text, "Unable to create zemc Config working directory %s\n", folder.c_str());
    return endsWithMessage(2, text, Severity::kError, BoxRule::kAlways);
}
