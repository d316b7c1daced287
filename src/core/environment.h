// Environment variables and the home folder.
#pragma once

#include <functional>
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

// Moves the variables that would steer the HTTP library (proxies, TLS back-end and key log, the
// NTLM user, LOGNAME) aside: each one set is copied to its name followed by "_ZEMSAVED" and
// removed under both cases. Processes started later inherit the copies only.
void moveTransferVariablesAside();

// Runs `use` with the proxy variables that were moved aside back in place, under both cases, and
// moves them aside again after it: a desktop's proxy settings may live in them.
void withProxyVariablesBack(const std::function<void()>& use);
