// The session choosers' windows: a session to reuse, a suspended session to resume, a shared
// session to join.
#pragma once

#include <cstdint>
#include <vector>

#include "core/records.h"

struct LaunchParams;

// Answers 1 chosen (copied into `chosenSuspendedSession` or `chosenSharedSession`), 2 left or
// unknown id, 7 no list, -1 no window.
int32_t chooseSuspendedSession(LaunchParams& params);
int32_t chooseSharedSession(LaunchParams& params);

// Offers the sessions of a launch reply and a "New session" row; the choice goes into
// `chosenSharedSession` (NewSessionId for a new session).
int32_t chooseReuseSession(LaunchParams& params, const std::vector<SessionRecord>& records);
