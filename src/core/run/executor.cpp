/*
 * Carries out the action code in the launch state by calling the matching session, cache, report,
 * download, node-choice, shortcut or extraction routine and passing on its outcome. A code it does
 * not handle is logged and lets the run go on.
 */
#include "core/run/executor.h"

#include "core/interaction.h"
#include "core/launchparams.h"
#include "core/log.h"
#include "desktop/shortcutprompt.h"
#include "runtime/cachecleaning.h"
#include "runtime/launcheractions.h"
#include "runtime/secureextract.h"
#include "runtime/sessionstart.h"
#include "server/events.h"

namespace {

Outcome chooseNodeKind(LaunchParams& params, int32_t (*select)(LaunchParams*, uint16_t, Outcome*))
{
    Outcome outcome = goesOn();
    // The selector's return value is dropped, and only what it writes into outcome counts; an
    // outcome it leaves untouched means the run goes on.
    select(&params, 0, &outcome);
    return outcome;
}

}  // namespace

Outcome executeAction(LaunchParams* params)
{
    if (params == nullptr)
        return goesOn();
    switch (params->launch.action) {
    case kActionUrlLaunch:
    case kActionLaunch:
        return startSession(*params);
    case kActionVerify: {
        const ServerEvent verify;
        postServerEvent(params, verify);
        return goesOn();
    }
    case kActionCleanup:
        // Called with false here; endHandOver calls it with true for the same action once a
        // handed-over launcher has ended.
        cleanupCache(params, false);
        return goesOn();
    case kActionCachedVersion:
        return reportCachedVersion(*params);
    case kActionServerLauncherVersion:
        return reportServerVersion(*params);
    case kActionLauncherPath:
        return reportLauncherPath(*params);
    case kActionLauncherDownloadUrl:
    case kActionLauncherDownload:
        return fetchServerLauncher(*params, params->launch.action == kActionLauncherDownload);
    case kActionSelectNode:
        return chooseNodeKind(*params, interaction().selectNode);
    case kActionSelectNodeGroup:
        return chooseNodeKind(*params, interaction().selectNodeGroup);
    case kActionQuietEnd12:
    case kActionQuietEnd15:
    case kActionQuietEnd17:
    case kActionQuietEnd20:
        // These codes end the run at once with status 0 and do nothing else.
        return endsWith(0);
    case kActionCreateShortcut:
        return endsWith(runCreateShortcutAction(*params));
    case kActionSecureExtract:
        return runSecureExtract(*params);
    default:
        logPrintf("unknown action or not specified!\n");
        return goesOn();
    }
}
