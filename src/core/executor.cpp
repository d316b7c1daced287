#include "core/executor.h"

#include <cstdio>

#include "core/launchparams.h"
#include "core/log.h"
#include "core/version.h"
#include "desktop/gtkselectnode.h"
#include "runtime/sessionstart.h"
#include "server/events.h"

void exitNotAvailable(const char* what)
{
    logPrintf("%s is not available yet.\n", what);
    fprintf(stderr, "zemlauncher: %s is not available yet\n", what);
    exitLauncher(kNotAvailableStatus);
}

void executeAction(LaunchParams* params)
{
    if (params == nullptr)
        return;
    switch (params->action) {
    case kActionUrlLaunch:
    case kActionLaunch:
        startSession(*params);
        return;
    case kActionVerify: {
        const ServerEvent verify;
        postServerEvent(params, verify);
        return;
    }
    case kActionCleanup:
        exitNotAvailable("Cache cleaning");
    case kActionCachedVersion:
    case kActionServerLauncherVersion:
    case kActionLauncherPath:
    case kActionLauncherDownloadUrl:
    case kActionLauncherDownload:
        exitNotAvailable("The launcher version actions");
    case kActionSelectNode:
        selectNode(params, 0);
        return;
    case kActionSelectNodeGroup:
        selectNodeGroup(params, 0);
        return;
    case kActionQuietEnd12:
    case kActionQuietEnd15:
    case kActionQuietEnd17:
    case kActionQuietEnd20:
        exitLauncher(0);
    case kActionCreateShortcut:
        exitNotAvailable("Shortcut creation");
    case kActionSecureExtract:
        exitNotAvailable("Secure extraction");
    default:
        logPrintf("unknown action or not specified!\n");
        return;
    }
}
