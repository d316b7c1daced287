/*
 * Reads the HTTPS-default and legacy-renegotiation policies into the run's flags and writes them
 * to the log.
 */
#include "core/transferpolicies.h"

#include "core/launchparams.h"
#include "core/log.h"
#include "core/policies.h"

void readTransferPolicies(LaunchParams& params)
{
    params.flags.httpsDefault = getPolicyInt("ZEMLAUNCHER_HTTPSDEFAULT", 1) != 0 ? 1 : 0;
    // A value of -1 counts as off here; only a positive value turns legacy renegotiation on.
    params.flags.allowLegacyRenegotiation = getPolicyInt("ZEMAllowLegacyRenegotiation", 0) > 0 ? 1 : 0;
}

void logHttpsSettings(const LaunchParams& params)
{
    // The raw policy value is logged, not the 0 or 1 the flag was made from.
    if (params.flags.verbose)
        logPrintf("ZEMLAUNCHER_HTTPSDEFAULT specified: %d\n", getPolicyInt("ZEMLAUNCHER_HTTPSDEFAULT", 1));
    // A set httpsDefault is logged as coercion disabled, and a clear one as enabled.
    logPrintf(params.flags.httpsDefault ? "https coercion disabled.\n" : "https coercion enabled.\n");
    logPrintf("ZEMAllowLegacyRenegotiation => %d\n", params.flags.allowLegacyRenegotiation ? 1 : 0);
}
