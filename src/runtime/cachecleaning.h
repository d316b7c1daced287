// Removing what the launcher cached: runtime packages, launcher versions and client working
// folders, and the cache folders themselves when nothing else is in them.
#pragma once

#include <string>

struct LaunchParams;

// Cleans the runtime root (not in a secure installation) and the config folder. `quiet` leaves
// out the log lines and the server events. Links are removed, never followed.
void cleanupCache(LaunchParams* params, bool quiet);

// Called by the cleaning between its look at a cache folder or private entry in the listing and its
// open; tests use it to put something else in its place.
using EntryExaminedHook = void (*)(const std::string& path);
void setEntryExaminedHook(EntryExaminedHook hook);

// The kind of a cache entry ("launcher" or "runtime"), or nullptr for a foreign one.
const char* cacheEntryKind(const char* name);
