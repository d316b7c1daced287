/*
 * Reports the outcome through the launch-event and message-box sinks, then cleans the launch
 * parameters up, writes the log footer and returns the status.
 */
#include "core/run/outcomereport.h"

#include "core/interaction.h"
#include "core/launchparams.h"
#include "core/log.h"
#include "server/events.h"

int endRun(LaunchParams& params, const Outcome& outcome)
{
    const OutcomeSinks sinks{postLaunchEvent, interaction().showMessageBox};
    reportOutcome(params, outcome, sinks);
    cleanupLaunchParams(params);
    writeLogFooter();
    return outcome.status;
}
