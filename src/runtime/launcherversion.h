// The launcher version that the site wants its users to run.
#pragma once

#include <string>

#include "core/message.h"

struct LaunchParams;

// Asks the site. 1 with the version in `version` (printed with a line end when `version` is
// null); 0 when the request failed, the site did not answer 200 or the body is no version, with
// the reason in `failure`; -1 without LaunchParams or HTTP client handle.
int getLauncherVersion(LaunchParams* params, std::string* version, Message& failure);

// The version a reply body names: one to four dot-separated decimal parts, white space around
// it ignored; empty when the body is anything else.
std::string readVersionReply(const std::string& body);

// The site's address of the launcher version.
std::string launcherVersionUrl(const LaunchParams& params);
