// A folder made beside its final place, filled and checked there by one run, and only then moved
// into place: no other run ever sees it half made.
#pragma once

#include <string>

#include "runtime/folderowner.h"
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
// download's private file is, and locks it; one that a cleaning removes before it is locked is
// made again. Returns 0 or the errno of the failure.
int makePrivateFolder(const std::string& finalPath, PrivateFolder& folder);

// The folder's path without the "/" that `path` ends in.
std::string privateFolderName(const PrivateFolder& folder);

// The lock file that holds a folder in use in a private root (see isPrivateFolder):
// "<folder>.inuse", 0600, so that no other user can open it and hold it. Elsewhere the folder
// itself is locked: other users' runs and clients hold it too.
std::string inUseLockPath(const std::string& folderPath);

// A folder in use: a run holds a shared flock on the folder's in-use lock from its check on and
// hands it to the client it starts, whose processes keep it until they have all ended. Replacing
// or removing the folder needs the exclusive lock, so nothing changes under a starting or running
// client. Takes that shared lock for the folder at `path` (never through a link) when it passes
// the ownership rule, and only while that folder (and the lock file) are still the ones at their
// paths once locked. Returns 0; ENOENT, ENOTDIR or ELOOP when no folder stands there; EPERM, with
// `check` saying why, for a folder the rule refuses (or a lock file beside it that cannot serve);
// EWOULDBLOCK when another process holds it exclusively (`lock.holder` names it).
int lockFolderInUse(const std::string& path, FileLock& lock, FolderCheck& check);

// The exclusive lock for the folder at `path`, without waiting, in place of the run's own shared
// one (`inPlace`, which may hold nothing): 0 (also when no folder stands there), EWOULDBLOCK when
// another process holds it (`inPlace.holder` names it), EPERM for a folder the ownership rule
// refuses.
int lockFolderForChange(const std::string& path, FileLock& inPlace);

// The same for a folder already opened as `folder` (and judged) by the caller: `lock` then holds
// the exclusive in-use lock (the folder's own descriptor, moved from `folder`, outside a private
// root). 0, EWOULDBLOCK or the errno of the lock file's open.
int lockOpenFolderForChange(const std::string& path, FileLock& folder, FileLock& lock);

// Removes whatever stands at `finalPath` (a folder with its contents once it is locked for the
// change, a file or a link, never followed), gives the folder exactly `mode` and renames it to
// `finalPath`; `inPlace` then holds the shared lock on it. Returns 0 or the errno of the failure
// (see lockFolderForChange); the folder is then still private unless it was put in place and
// only its shared lock failed.
int putFolderInPlace(PrivateFolder& folder, const std::string& finalPath, unsigned mode, FileLock& inPlace);

// Removes the folder and everything in it.
void discardPrivateFolder(PrivateFolder& folder);
