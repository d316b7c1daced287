// Environment variables and the home folder.
#pragma once

#include <string>

std::string getEnvironmentString(const char* name);
void setEnv(const std::string& name, const std::string& value);
std::string getEnv(const std::string& name);
std::string expandEnvironmentVariables(const char* text);
std::string passwordEntryHome();
// `home` (a value of HOME), or when it is empty the password entry's home folder; with "/"
// appended unless it ends with one. Empty when there is none.
std::string homeFolderFrom(const std::string& home);
// The home folder from HOME, then "home" (see getEnv), then the password entry.
std::string homeDir();
