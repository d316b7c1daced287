// Environment variables and the home folder.
#pragma once

#include <string>

std::string getEnvironmentString(const char* name);
void setEnv(const std::string& name, const std::string& value);
std::string getEnv(const std::string& name);
std::string expandEnvironmentVariables(const char* text);
std::string passwordEntryHome();
std::string homeDir();
