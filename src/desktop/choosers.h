// The choosers as the lower layers ask for them: a window where dialogs can show, else the list
// printed on standard output.
#pragma once

#include <cstdint>
#include <vector>

#include "core/outcome.h"
#include "core/records.h"

struct cJSON;
struct LaunchParams;

// `fromRequest`: 1 when the launch-parameter request opens the chooser, 0 when the executor does
// (then the choice is also reported to the site, and `end` ends the run when the storage folders
// cannot be made). Answers 1 chosen (copied into `chosenNode`) or list printed, 2 left or unknown
// id, 3 printing failed, 7 no list, -1 no state, no window or no storage folders.
int32_t selectNode(LaunchParams* params, uint16_t fromRequest, Outcome* end);

// The same for node groups, into `chosenNodeGroup`.
int32_t selectNodeGroup(LaunchParams* params, uint16_t fromRequest, Outcome* end);

// Answers 1 chosen (copied into `chosenSuspendedSession` or `chosenSharedSession`), 2 left or
// unknown id, 6 list printed, 3 nothing printed, 7 no list, -1 no state or window.
int32_t selectSuspendedSession(LaunchParams* params);
int32_t selectSharedSession(LaunchParams* params);

// Offers the sessions of a launch reply and a "New session" row; the choice goes into
// `chosenSharedSession` (NewSessionId for a new session). Printed, `sessions` is shown whole.
int32_t selectReuseSession(LaunchParams* params, const std::vector<SessionRecord>& records, const cJSON* sessions);
