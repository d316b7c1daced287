/*
 * Holds the start-up flag saying whether GTK can show windows and combines it with console mode
 * for each call.
 */
#include "desktop/guistate.h"

#include "core/launchparams.h"

uint8_t guiAvailable = 0;

bool canShowDialogs(const LaunchParams* params)
{
    return guiAvailable && (params == nullptr || !params->flags.consoleMode);
}
