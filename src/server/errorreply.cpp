/*
 * Reads the "code" and following "message" members of the site's JSON error replies and recognises
 * the one refusal that means the profile is denied.
 */
#include "server/errorreply.h"

#include <cjson/cJSON.h>

#include "core/texthelpers.h"

namespace {

bool hasKey(const cJSON* item, const char* key)
{
    return item->string != nullptr && compareNoCase(item->string, key) == 0;
}

}  // namespace

int32_t readErrorReply(const cJSON* first, std::string& message)
{
    const cJSON* item = first;
    // Scans siblings from `first`, so the caller passes the object's first child; keys match in
    // any case.
    while (item != nullptr && !hasKey(item, "code"))
        item = item->next;
    if (item == nullptr)
        return 0;
    // A non-numeric code reads as 0, the same as a missing one.
    const int32_t code = cJSON_IsNumber(item) ? static_cast<int32_t>(item->valueint) : 0;
    const cJSON* next = item->next;
    // The message is read only from the member directly after "code"; otherwise `message` is left
    // as it was. Example: {"message":"X","code":1} returns 1 and leaves the message unchanged.
    if (next != nullptr && hasKey(next, "message"))
        message = cJSON_IsString(next) ? makeString(next->valuestring) : std::string();
    return code;
}

bool isProfileAccessDenied(int32_t code, const std::string& message)
{
    return code == 1 && compareNoCase(message.c_str(), "ProfileAccessDenied") == 0;
}
