// The actions that report and fetch launcher versions: each prints its answer on standard
// output and ends the run.
#pragma once

#include "core/outcome.h"

struct LaunchParams;

// The newest cached version: 0, or 2 when there is none.
Outcome reportCachedVersion(LaunchParams& params);
// The site's launcher version: 0, or 1 when the site gave none.
Outcome reportServerVersion(LaunchParams& params);
// The path of the newest cached launcher: 0, 2 when there is none, 87 when it is not valid.
Outcome reportLauncherPath(LaunchParams& params);
// The download URL of the site's launcher version, or with `download` the package itself,
// extracted and verified: 0; 1 when the site gave no version; 3 when the package is not valid;
// the download's result when it failed.
Outcome fetchServerLauncher(LaunchParams& params, bool download);
