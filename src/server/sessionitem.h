// One item of the site's session lists, as a session record.
#pragma once

#include <cstdint>

#include "core/records.h"

struct cJSON;

enum SessionItemResult : int32_t {
    kSessionItemSkipped = -1,
    kSessionItemMissing = 0,
    kSessionItemTaken = 1,
};

// Fills `record` from `item` (keys in any case). Strict reading, used for sessions to join,
// skips an item without a user name, display, status or sharing state, or one whose owner
// stopped sharing; otherwise only the "id" text is required. A skipped item's reason is
// logged; the fields read before it stay set in `record`.
int32_t readSessionItem(const cJSON* item, SessionRecord& record, int32_t strict);
