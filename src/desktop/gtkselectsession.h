// The session choosers: a session to reuse, a suspended session to resume, a shared session to join.
#pragma once

#include <cstdint>
#include <vector>

#include "core/records.h"

struct cJSON;
struct LaunchParams;

// Answers 1 chosen (copied into `chosenSuspendedSession` or `chosenSharedSession`), 2 left or
// unknown id, 6 list printed (no display), 3 nothing printed, 7 no list, -1 no state or window.
int32_t selectSuspendedSession(LaunchParams* params);
int32_t selectSharedSession(LaunchParams* params);

// Offers the sessions of a launch reply and a "New session" row; the choice goes into
// `chosenSharedSession` (NewSessionId for a new session). Without a display `sessions` is printed.
int32_t selectReuseSession(LaunchParams* params, const std::vector<SessionRecord>& records, const cJSON* sessions);
