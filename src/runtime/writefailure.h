// The words for a download or an extraction that could not write its files: the disk, not the
// package, is at fault, and the user is told so.
#pragma once

#include <string>

// True for the errors that mean the folder cannot take the file (full disk, quota, read-only
// file system, I/O error), as opposed to a package that failed its checks.
bool isWriteFailure(int systemError);

// "Cannot write to folder <folder>: <system's reason>\n".
std::string folderWriteFailureText(const std::string& folder, int systemError);

// For a download whose target could not be replaced (`systemError` EPERM or EACCES) because another
// user owns the file there: "The file <path> belongs to user x (uid n), ..." with the way out;
// empty otherwise.
std::string otherUsersFileText(const std::string& path, int systemError);
