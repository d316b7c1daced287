// The native client's working folder in the config folder.
#pragma once

#include "core/outcome.h"

struct RuntimeManifest;

// Creates the manifest's config folder; the run ends with status 2 when it cannot be made.
Outcome createConfigWorkingDir(const RuntimeManifest& manifest);
