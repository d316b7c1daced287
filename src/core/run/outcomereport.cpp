#include "core/run/outcomereport.h"

#include "core/launchparams.h"
#include "core/log.h"
#include "desktop/messagebox.h"
#include "server/events.h"

int endRun(LaunchParams& params, const Outcome& outcome)
{
    const OutcomeSinks sinks{postLaunchEvent, showMessageBox};
    reportOutcome(params, outcome, sinks);
    cleanupLaunchParams(params);
    writeLogFooter();
    return outcome.status;
}
