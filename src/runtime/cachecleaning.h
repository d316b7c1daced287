// Removing what the launcher cached: runtime packages, launcher versions and client working
// folders, and the cache folders themselves when nothing else is in them.
#pragma once

struct LaunchParams;

// Cleans the runtime root (not in a secure installation) and the config folder. `quiet` leaves
// out the log lines and the server events. Links are removed, never followed.
void cleanupCache(LaunchParams* params, bool quiet);

// The kind of a cache entry ("launcher" or "runtime"), or nullptr for a foreign one.
const char* cacheEntryKind(const char* name);
