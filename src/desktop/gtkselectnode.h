// The node and node-group choosers' windows.
#pragma once

#include <cstdint>

struct LaunchParams;

// Answers 1 chosen (copied into `chosenNode`), 2 left or unknown id, 7 no list, -1 no window.
int32_t chooseNode(LaunchParams& params);

// The same for node groups, into `chosenNodeGroup`.
int32_t chooseNodeGroup(LaunchParams& params);
