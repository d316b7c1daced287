// The GET requests for the lists the user chooses from. Without a display the lists are printed
// instead of read.
#pragma once

#include <cstdint>
#include <vector>

#include "core/records.h"

struct LaunchParams;

// 1 the list was read (or printed), 0 the request failed or the site refused (already reported),
// -1 no state or no HTTP client handle.
int32_t requestNodeList(LaunchParams* params, std::vector<NodeRecord>& records, uint16_t print);
int32_t requestNodeGroupList(LaunchParams* params, std::vector<NodeGroupRecord>& records, uint16_t print);

// The sessions shared for joining (`join`), else the suspended ones (`resume`). An empty list is
// reported and answers 0.
int32_t requestSessionList(LaunchParams* params, std::vector<SessionRecord>& records, uint16_t join,
                           uint16_t resume, int32_t print);
