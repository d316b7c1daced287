// The "code" and "message" of the site's JSON error replies.
#pragma once

#include <cstdint>
#include <string>

struct cJSON;

// Walks the members from `first` to the one named "code" (any case) and returns its integer
// value (0 when it is no number or missing); the member right after it, when named "message",
// gives the message.
int32_t readErrorReply(const cJSON* first, std::string& message);

// The site refuses this profile for good ("code" 1, "ProfileAccessDenied"): registering the
// user would not change that.
bool isProfileAccessDenied(int32_t code, const std::string& message);
