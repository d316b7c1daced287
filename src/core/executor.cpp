/*
 * Dispatches the action code in the state record to the runtime, server and desktop routines that
 * carry it out. A null record does nothing, and an unmatched code is logged.
 */
#include "core/executor.h"

#include "core/launchparams.h"
#include "core/log.h"
#include "desktop/gtkselectnode.h"
#include "desktop/shortcutprompt.h"
#include "runtime/cachecleaning.h"
#include "runtime/launcheractions.h"
#include "runtime/secureextract.h"
#include "runtime/sessionstart.h"
#include "server/events.h"

void executeAction(LaunchParams* params)
{
    if (params == nullptr)
        return;
    switch (params->action) {
    // A URL launch and a plain launch both start a session from the same record.
    case kActionUrlLaunch:
    case kActionLaunch:
        startSession(*params);
        return;
    case kActionVerify: {
        // Verify posts a default-constructed server event.
        const ServerEvent verify;
        postServerEvent(params, verify);
        return;
    }
    case kActionCleanup:
        cleanupCache(params, false);
        return;
    case kActionCachedVersion:
        reportCachedVersion(*params);
    case kActionServerLauncherVersion:
        reportServerVersion(*params);
    case kActionLauncherPath:
        reportLauncherPath(*params);
    case kActionLauncherDownloadUrl:
    case kActionLauncherDownload:
        // Both download codes share one call, and its flag is true only for
        // kActionLauncherDownload.
        fetchServerLauncher(*params, params->action == kActionLauncherDownload);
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
        // The shortcut action's result becomes the exit status.
        exitLauncher(runCreateShortcutAction(*params));
    case kActionSecureExtract:
        runSecureExtract(*params);
    default:
        logPrintf("unknown action or not specified!\n");
        return;
    }
}
