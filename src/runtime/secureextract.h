// Deploying an installed runtime package into the secure install folder.
#pragma once

#include "core/outcome.h"

struct LaunchParams;

// Checks the runtime named by "-runtime" (signed manifest, package ZIP) and only then extracts
// its package into the install folder, keeping every file already there, and checks the files.
// The run ends: 0 deployed and valid, 2 manifest or ZIP missing, 13 not loadable or not valid,
// otherwise the ZIP reader's result.
Outcome runSecureExtract(LaunchParams& params);
