// The launch URL ("zem12://", "zemsr12://") as launcher state.
#pragma once

#include <string>

struct LaunchParams;

// Makes the run's HTTP client handle, then applies the URL. 1 when the text is accepted as
// a launch URL, else 0; fields written before a refusal stay written.
int initFromLaunchUrl(LaunchParams& params, const std::string& url);
int applyLaunchUrl(LaunchParams& params, const std::string& url);

// Stores a server URL; a non-empty scheme or host is taken as given, else the URL is split.
void setServerUrl(LaunchParams& params, const std::string& url, const std::string& scheme,
                  const std::string& host, const std::string& port);

// An empty or non-positive server port becomes 443 for https, else 80. True when it changed.
bool defaultServerPort(const std::string& scheme, std::string& port);
bool applyDefaultServerPort(LaunchParams& params);
