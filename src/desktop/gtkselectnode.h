// The node and node-group choosers.
#pragma once

#include <cstdint>

#include "core/outcome.h"

struct LaunchParams;

// `fromRequest`: 1 when the launch-parameter request opens the chooser, 0 when the executor does
// (then the choice is also reported to the site, and `end` ends the run when the storage folders
// cannot be made). Answers 1 chosen (copied into `chosenNode`) or list printed, 2 left or unknown
// id, 3 printing failed, 7 no list, -1 no state, no window or no storage folders.
int32_t selectNode(LaunchParams* params, uint16_t fromRequest, Outcome* end);

// The same for node groups, into `chosenNodeGroup`.
int32_t selectNodeGroup(LaunchParams* params, uint16_t fromRequest, Outcome* end);
