// Handing the run to a verified launcher version from the cache.
#pragma once

#include <string>
#include <vector>

struct LaunchParams;
struct LauncherCheck;

// The environment variable that tells a handed-over launcher the folder of the run that handed
// it over, where its relative paths are taken.
extern const char kRunFolderVariable[];

// The arguments of the cached launcher after its path: "--" directly followed by the launch URL
// (blanks as "%20") for a launch-URL run; otherwise "--" and the run's arguments, one each.
std::vector<std::string> handOverArguments(const LaunchParams& params, int argc, char** argv);

// Checks the cached launcher of the required version once more (into `check`), starts it in a
// new session from its working folder and waits for it. Returns 0 with the run's end status in
// `status` (the launcher's, or 13 when the final check fails), or 1 when no child could be made
// and the run goes on in this process.
int handOver(LaunchParams& params, LauncherCheck& check, int argc, char** argv, int& status);

// The status of a child from waitpid's `waitStatus`: its exit code, or the signal that ended it.
int childStatus(int waitStatus);
