#include "core/launchurl.h"

#include "core/launchparams.h"

int initFromLaunchUrl(LaunchParams&, const std::string&)
{
    return 0;  // launch URLs are not understood yet: every run is taken as a command line
}
