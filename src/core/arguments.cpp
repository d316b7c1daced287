#include "core/arguments.h"

#include "core/launchparams.h"
#include "core/texthelpers.h"

void removeArgument(int& argc, char** argv, int index)
{
    for (int i = index; i < argc; ++i)
        argv[i] = argv[i + 1];
    --argc;
}

bool applyVerboseSwitch(LaunchParams& params, const char* argument)
{
    const bool debugVerbose = compareNoCase(argument, "-dv") == 0;
    if (!debugVerbose && compareNoCase(argument, "-v") != 0)
        return false;
    params.flags.verbose = 1;
    if (debugVerbose)
        params.flags.debugVerbose = 1;
    return true;
}
