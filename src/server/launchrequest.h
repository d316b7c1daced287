// The launch-parameter request: asks the site how to launch, resume or join a session and
// goes on with the launch URL or the web client of its answer.
#pragma once

#include <cstdint>
#include <string>

#include "core/outcome.h"

struct LaunchParams;

// The session id of the "New session" row of the reuse choice.
inline constexpr char NewSessionId[] = "1e8dc82a-596f-623c-8bc5-a10000000002";

// The run goes on with the action now in `params`, or ends: with status 87 when the site gave no
// launch parameters or the launch ends here (already reported), or with the web client's start.
Outcome requestLaunchParameters(LaunchParams* params);

// The URL of the launch request with its query. Every value from outside is percent-encoded.
std::string buildSessionLaunchUrl(const LaunchParams& params, const std::string& apiVersion);

// The URL that resumes or joins (`action`) the session `sessionId`.
std::string buildSessionActionUrl(const LaunchParams& params, const std::string& apiVersion,
                                  const std::string& sessionId, const char* action);
