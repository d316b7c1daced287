// The decision whether a newer cached launcher takes the run over.
#pragma once

struct LaunchParams;

// Returns 1 when the run goes on in this process; otherwise 0 with the run's exit status.
int decideSelfUpdate(LaunchParams& params, int& status);
