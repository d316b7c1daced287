// Replacing a file whole: written under a temporary name beside it, then renamed into place.
#pragma once

#include <string>
#include <sys/types.h>

// The file has `mode` before its first byte is written, and a link or file at `path` is replaced,
// never followed or half-written. 0, -1 when the mode cannot be set, else the errno of the failure.
// `written`, when given, receives what the file written was, to tell it from whatever may later
// stand at `path`.
int replaceFile(const std::string& path, const std::string& text, mode_t mode, struct stat* written = nullptr);
