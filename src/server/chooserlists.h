// The site's node, node-group and session lists: where they are asked for and how their
// items become records. Pure: no transfer here.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/records.h"

struct cJSON;
struct LaunchParams;

enum class ChooserList { kNodes, kNodeGroups, kSharedSessions, kSuspendedSessions };

// The list's URL below the site URL, or scheme, host and port. Profile, user name and
// credential item 2 are percent-encoded.
std::string chooserListUrl(const LaunchParams& params, ChooserList list);

// Appends the array's acceptable items to `records`; an item that fails a check is logged and
// left out.
void readNodeItems(const cJSON* array, std::vector<NodeRecord>& records);
void readNodeGroupItems(const cJSON* array, std::vector<NodeGroupRecord>& records);

// Removes from the array every item that is not a suspended session (resume) or a session
// shared for joining (join).
void filterSessionItems(cJSON* array, bool join, bool resume);

// Appends the items that read as sessions (strictly for the join list).
void readSessionItems(const cJSON* array, std::vector<SessionRecord>& records, bool join);
