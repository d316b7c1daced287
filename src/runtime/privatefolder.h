// A folder made beside its final place, filled and checked there by one run, and only then moved
// into place: no other run ever sees it half made.
#pragma once

#include <string>

#include "runtime/packagelock.h"

struct PrivateFolder {
    PrivateFolder() = default;
    PrivateFolder(const PrivateFolder&) = delete;
    PrivateFolder& operator=(const PrivateFolder&) = delete;
    // A folder never put in place goes with everything in it.
    ~PrivateFolder();

    // Ends in "/" while the folder exists; empty otherwise.
    std::string path;
    // Held on the folder itself while it is in use, so that cleaning tells it from a dead run's.
    FileLock lock;
};

// Makes a fresh folder, private to this user, named after `finalPath` (no trailing "/") as a
// download's private file is, and locks it. Returns 0 or the errno of the failure.
int makePrivateFolder(const std::string& finalPath, PrivateFolder& folder);

// The folder's path without the "/" that `path` ends in.
std::string privateFolderName(const PrivateFolder& folder);

// The mode a file or folder made with `mode` gets: `mode` less the process's umask.
unsigned lessUmask(unsigned mode);

// Removes whatever stands at `finalPath` (a folder with its contents, a file or a link, never
// followed), gives the folder exactly `mode` and renames it to `finalPath`. Returns 0 or the
// errno of the failure; the folder is then still private.
int putFolderInPlace(PrivateFolder& folder, const std::string& finalPath, unsigned mode);

// Removes the folder and everything in it.
void discardPrivateFolder(PrivateFolder& folder);
