#include "core/selfupdate.h"

#include "core/launchparams.h"

int decideSelfUpdate(LaunchParams&, int& status)
{
    status = 0;
    return 1;  // no cached launcher versions yet: every run goes on in this process
}
