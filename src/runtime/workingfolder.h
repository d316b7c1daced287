// The working folders in the config folder: the native client's, and a cached launcher's.
#pragma once

#include <string>

#include "core/outcome.h"

struct FolderCheck;
struct LaunchParams;
struct RuntimeManifest;

// Opens the folder `relative` ("a" or "a/b") below the config folder, which is judged first, one
// component at a time: never through a link (a link there is refused), each judged as an entry,
// so that the run enters only a folder of the user's that no one else can change. With `make`, a
// missing component is made with the cache mode. The open descriptor, else -1 with `check`
// saying why (a refused folder on the way is its holder).
int openConfigSubfolder(const LaunchParams& params, const std::string& relative, bool make, FolderCheck& check);

// Makes or opens the manifest's working folder in the config folder into `descriptor`; the run
// ends with status 2 when it cannot be made or is refused.
Outcome createConfigWorkingDir(const LaunchParams& params, const RuntimeManifest& manifest, int& descriptor);
