#include "core/commandline.h"

#include "core/launchparams.h"

void prescanCommandLine(LaunchParams&, int, char**)
{
    // The command line is not understood yet; the dispatcher reports that.
}
