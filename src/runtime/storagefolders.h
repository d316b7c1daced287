// The config folder and the runtime root, made on demand.
#pragma once

#include <string>

#include "core/outcome.h"

struct LaunchParams;

// The run ends with status 2 when the config folder, or (with checkRuntimeRoot) the runtime
// root, cannot be made; `message` becomes the second line of the failure message.
Outcome ensureStorageFolders(LaunchParams& params, int checkRuntimeRoot, const std::string& message);
