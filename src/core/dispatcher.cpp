/*
 * Logs and prints to stderr that actions are unavailable, frees the state record, closes the log
 * and returns kNotAvailableStatus.
 */
#include "core/dispatcher.h"

#include <cstdio>

#include "core/launchparams.h"
#include "core/log.h"
#include "core/version.h"

int runLauncher(int, char**, LaunchParams& params)
{
    logPrintf("Actions are not available yet.\n");
    fprintf(stderr, "zemlauncher: actions are not available yet\n");
    cleanupLaunchParams(params);
    writeLogFooter();
    return kNotAvailableStatus;
}
