// The system-wide policies file: every lookup reads the file anew.
#pragma once

#include <string>

int getPolicyString(const char* key, std::string& value);
int getPolicyInt(const char* key, int defaultValue);

// The candidate paths, first readable wins; tests point them elsewhere through a private mount.
extern const char* const kPolicyFilePaths[2];
