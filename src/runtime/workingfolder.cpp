#include "runtime/workingfolder.h"

#include "core/files.h"
#include "core/launchparams.h"
#include "core/log.h"
#include "core/texthelpers.h"
#include "desktop/messagebox.h"
#include "runtime/manifest.h"

void createConfigWorkingDir(LaunchParams& params)
{
    const std::string folder = getRuntimeManifest().getConfigDir();
    if (makeFolder(folder, 0775) == 0)
        return;
    std::string text;
    formatString(text, "Unable to create zemc Config working directory %s\n", folder.c_str());
    logPrintf("%s", text.c_str());
    showMessageBox(&params, 0, 0, 1, text);
    exitLauncher(2);
}
