// The node and node-group choosers.
#pragma once

#include <cstdint>

struct LaunchParams;

// `fromRequest`: 1 when the launch-parameter request opens the chooser, 0 when the executor does
// (then the choice is also reported to the site). Answers 1 chosen (copied into `chosenNode`) or
// list printed, 2 left or unknown id, 3 printing failed, 7 no list, -1 no state or no window.
int32_t selectNode(LaunchParams* params, uint16_t fromRequest);

// The same for node groups, into `chosenNodeGroup`.
int32_t selectNodeGroup(LaunchParams* params, uint16_t fromRequest);
