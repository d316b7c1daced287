/*
 * Reads one session item of a parsed JSON list into a SessionRecord. readSessionItem needs a
 * string id, then fills the user name, display and status, the node and the sharing state. The
 * strict mode skips the item with a logged reason when a member is missing or mistyped, or when
 * sharingState is 0. The lenient mode keeps the record's value or uses 0 instead. Optional texts
 * and deriveSessionTexts finish a taken item. Fields set before a skip stay set in the record.
 */
#include "server/sessionitem.h"

#include <cjson/cJSON.h>
#include <cstdarg>

#include "core/log.h"
#include "core/texthelpers.h"

namespace {

// Absent members and members of another type both give nullptr; cJSON_GetObjectItem matches the
// key without regard to case.
const cJSON* textMember(const cJSON* item, const char* key)
{
    const cJSON* member = cJSON_GetObjectItem(item, key);
    return cJSON_IsString(member) ? member : nullptr;
}

const cJSON* numberMember(const cJSON* item, const char* key)
{
    const cJSON* member = cJSON_GetObjectItem(item, key);
    return cJSON_IsNumber(member) ? member : nullptr;
}

// An absent or non-string member reads as an empty string.
std::string textOf(const cJSON* item, const char* key)
{
    const cJSON* member = textMember(item, key);
    return member != nullptr ? makeString(member->valuestring) : std::string();
}

// Logs why an item is left out.
int32_t skipItem(const char* format, ...) __attribute__((format(printf, 1, 2)));

// It always returns kSessionItemSkipped, so callers can return its result directly.
int32_t skipItem(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    const Message line = vformatMessage(format, args);
    va_end(args);
    logMessage(line);
    return kSessionItemSkipped;
}

// "node" is the node's name, or an object that names it by "hostname".
std::string nodeOf(const cJSON* item)
{
    // {"node":{"hostname":"n1"}} gives "n1", and {"node":"n2"} gives "n2"; a missing node, another
    // type or an empty name gives "-".
    const cJSON* node = cJSON_GetObjectItem(item, "node");
    std::string name;
    if (cJSON_IsString(node))
        name = makeString(node->valuestring);
    else if (cJSON_IsObject(node))
        name = textOf(node, "hostname");
    return name.empty() ? "-" : name;
}

// The strict checks up to the node; -1 when one fails.
int32_t readStrictHead(const cJSON* item, SessionRecord& record)
{
    const cJSON* userName = textMember(item, "userName");
    if (userName == nullptr)
        return skipItem("Invalid userName value in SelectShared json. Skipping Shared Session Item %s\n",
                        record.id.c_str());
    record.userName = makeString(userName->valuestring);
    const cJSON* display = numberMember(item, "display");
    if (display == nullptr)
        return skipItem("Invalid display value in SelectShared json. Skipping Shared Session Item %s\n",
                        record.id.c_str());
    // valueint is cJSON's integer form of the number.
    record.display = display->valueint;
    const cJSON* status = numberMember(item, "status");
    if (status == nullptr)
        return skipItem("Invalid status value in SelectShared json. Skipping Shared Session Item %s\n",
                        record.id.c_str());
    record.status = status->valueint;
    return kSessionItemTaken;
}

int32_t readStrictSharing(const cJSON* item, SessionRecord& record)
{
    const cJSON* sharing = numberMember(item, "sharingState");
    if (sharing == nullptr)
        return skipItem("Invalid sharingState value in SelectShared json. Skipping Shared Session Item %s\n",
                        record.id.c_str());
    record.sharingState = sharing->valueint;
    // A session that is not being shared cannot be joined, so the strict reading drops it.
    if (record.sharingState == 0)
        return skipItem("Skipping Shared Session Item %s - join not possible due to sharingState = "
                        "'Stopped/Not Sharing'\n",
                        record.id.c_str());
    return kSessionItemTaken;
}

// Without the strict checks a missing display keeps the record's value.
void readLenientHead(const cJSON* item, SessionRecord& record)
{
    if (const cJSON* userName = textMember(item, "userName"))
        record.userName = makeString(userName->valuestring);
    if (const cJSON* display = numberMember(item, "display"))
        record.display = display->valueint;
    // Unlike the user name and display, a missing status is reset to 0 rather than kept.
    const cJSON* status = numberMember(item, "status");
    record.status = status != nullptr ? status->valueint : 0;
}

void readLenientSharing(const cJSON* item, SessionRecord& record)
{
    const cJSON* sharing = numberMember(item, "sharingState");
    // A missing sharing state reads as 0 and, unlike the strict mode, does not skip the item.
    record.sharingState = sharing != nullptr ? sharing->valueint : 0;
}

}  // namespace

int32_t readSessionItem(const cJSON* item, SessionRecord& record, int32_t strict)
{
    // A null item is reported apart from a skipped one, and nothing is logged for it.
    if (item == nullptr)
        return kSessionItemMissing;
    const cJSON* id = textMember(item, "id");
    if (id == nullptr) {
        return skipItem("Invalid id value in SelectNode json. Skipping Shared Session Item\n");
    }
    record.id = makeString(id->valuestring);
    if (strict) {
        if (readStrictHead(item, record) != kSessionItemTaken)
            return kSessionItemSkipped;
    } else {
        readLenientHead(item, record);
    }
    // The node is read between the two strict checks, so an item skipped for its sharing state
    // still has its node set.
    record.node = nodeOf(item);
    if (strict) {
        if (readStrictSharing(item, record) != kSessionItemTaken)
            return kSessionItemSkipped;
    } else {
        readLenientSharing(item, record);
    }
    // These texts are optional; each is empty when absent.
    record.suspendDescription = textOf(item, "suspendDescription");
    record.profileName = textOf(item, "profileName");
    record.lastSuspended = textOf(item, "lastSuspended");
    record.startTimestamp = textOf(item, "startTimestamp");
    deriveSessionTexts(record);
    return kSessionItemTaken;
}
