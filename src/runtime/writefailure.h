// The words for a download or an extraction that could not write its files: the disk or the
// folder's rights, not the package, are at fault, and the user is told so.
#pragma once

#include <string>
#include <sys/types.h>

#include "core/message.h"

// True for the errors that mean the folder cannot take the file (full disk, quota, read-only
// file system, I/O error, no right to write there), as opposed to a package that failed its checks.
bool isWriteFailure(int systemError);

// "Cannot write to folder <folder>: <system's reason>\n"; for a folder of root's that the user may
// not write, the way out of a shared runtime root follows.
Message folderWriteFailureText(const std::string& folder, int systemError);

// "The file <path> belongs to user x (uid n), so no launcher run of yours can replace it. ..."
// with the way out: for a file of another user's that a run neither reads nor can replace.
Message otherUsersFileText(const std::string& path, uid_t owner);

// What follows the first line of a failed download's message when its target could not be
// written (`root` being the folder the target is in): for EPERM or EACCES with another user's
// file there, otherUsersFileText; else for a write failure, folderWriteFailureText; empty otherwise.
Message downloadWriteFailureText(const std::string& root, const std::string& target, int systemError);
