// The native client's working folder in the config folder.
#pragma once

struct LaunchParams;

// Creates the manifest's config folder; ends the run with status 2 when it cannot be made.
void createConfigWorkingDir(LaunchParams& params);
