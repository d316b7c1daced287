// File and folder helpers.
#pragma once

#include <istream>
#include <string>
#include <string_view>

int fileExists(const char* path);
bool fileCanBeOpened(const std::string& path);
// Removes a folder and everything in it; a link, also `path` itself, is unlinked, never followed.
int removeDirectoryRecursive(const char* path);
void readStreamChunk64(std::istream& stream, std::string& target);

// Creates the last level of a folder path. Returns 0 when it was made or already is a
// folder, else the errno of the failure (a file in the way counts as EEXIST).
int makeFolder(const std::string& path, unsigned mode);

// Writes the whole text to the descriptor, going on after interruptions; false on a failure.
bool writeAll(int fd, std::string_view text);

// The process's current folder; empty (with a log line) when it cannot be read.
std::string currentFolder();
