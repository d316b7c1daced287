/*
 * Builds the URLs of the site's node, node-group and session lists and turns parsed cJSON arrays
 * into records. Each item is checked member by member: an item failing a check is logged with the
 * first bad key and skipped. Session arrays can first be pruned in place by status and sharing
 * state, then read through readSessionItem. No transfer happens here; callers parse the reply and
 * pass in the array.
 */
#include "server/chooserlists.h"

#include <cjson/cJSON.h>
#include <cstdlib>

#include "core/encoding.h"
#include "core/launchparams.h"
#include "core/log.h"
#include "core/texthelpers.h"
#include "server/sessionitem.h"

namespace {

std::string chooserPath(const LaunchParams& params, const char* chooser)
{
    // With both user name and item 2, the path gains a dashboard segment and the user part.
    // Example: chooser "chooser", profile "p1", user "u", item "x" give
    // "/site/util/chooser/dashboard/p1/u/x"; without item 2 they give "/site/util/chooser/p1".
    std::string path = std::string("/site/util/") + chooser + "/";
    if (!params.credentials.userName.empty() && !params.credentials.credentialItem2.empty())
        return path + "dashboard/" + percentEncoded(params.selections.urlSelectProfileId) + "/" +
               percentEncoded(params.credentials.userName) + "/" + percentEncoded(params.credentials.credentialItem2);
    return path + percentEncoded(params.selections.urlSelectProfileId);
}

// cJSON_GetObjectItem matches keys in any case. A missing member fails the type test, so the
// result is null for both missing and wrongly typed members.
const cJSON* typedMember(const cJSON* item, const char* key, cJSON_bool (*isType)(const cJSON*))
{
    const cJSON* member = cJSON_GetObjectItem(item, key);
    return isType(member) ? member : nullptr;
}

bool readText(const cJSON* item, const char* key, std::string& target)
{
    const cJSON* member = typedMember(item, key, cJSON_IsString);
    // On failure the target keeps whatever it held before.
    if (member != nullptr)
        target = makeString(member->valuestring);
    return member != nullptr;
}

bool readNumber(const cJSON* item, const char* key, int64_t& target, std::string& text)
{
    const cJSON* member = typedMember(item, key, cJSON_IsNumber);
    if (member == nullptr)
        return false;
    // The number is read through cJSON's int field, and the text form is printed from that same
    // value, so both always agree.
    target = member->valueint;
    formatString(text, "%ld", static_cast<long>(target));
    return true;
}

// The first key that fails names the log line; nullptr when the item is taken.
const char* readNode(const cJSON* item, NodeRecord& node)
{
    // Checks run in this order, and the first failing key names the log line; "platform" is
    // reported as "operating system". friendlyName is optional and never fails the item.
    if (!readText(item, "id", node.id))
        return "id";
    if (!readText(item, "hostname", node.hostname))
        return "hostname";
    if (!readNumber(item, "port", node.port, node.portText))
        return "port";
    if (!readText(item, "platform", node.platform))
        return "operating system";
    if (!readNumber(item, "total", node.total, node.totalText))
        return "total";
    if (!readNumber(item, "mem", node.mem, node.memText))
        return "mem";
    if (!readNumber(item, "cpu", node.cpu, node.cpuText))
        return "cpu";
    readText(item, "friendlyName", node.friendlyName);
    return nullptr;
}

const char* readNodeGroup(const cJSON* item, NodeGroupRecord& group)
{
    if (!readText(item, "id", group.id))
        return "id";
    if (!readText(item, "name", group.name))
        return "name";
    if (!readNumber(item, "membersCount", group.membersCount, group.membersCountText))
        return "membersCount";
    return nullptr;
}

bool keepsSession(const cJSON* item, bool join, bool resume)
{
    // An item without a numeric status is always dropped. Resume keeps status 3 whatever its
    // sharing state. Join keeps statuses 2 to 4 only when sharingState is 1; a missing
    // sharingState reads as 0, so it is dropped. Example: status 3 with join only and no
    // sharingState is removed.
    const cJSON* status = typedMember(item, "status", cJSON_IsNumber);
    if (status == nullptr)
        return false;
    if (resume && status->valueint == 3)
        return true;
    const cJSON* sharing = typedMember(item, "sharingState", cJSON_IsNumber);
    const int sharingState = sharing != nullptr ? sharing->valueint : 0;
    return join && status->valueint >= 2 && status->valueint <= 4 && sharingState == 1;
}

}  // namespace

std::string chooserListUrl(const LaunchParams& params, ChooserList list)
{
    // kSuspendedSessions, and any value outside the enum, reach the suspended-sessions URL after
    // the switch.
    switch (list) {
    case ChooserList::kNodes:
        return getServerApiUrl(params, "v2") + chooserPath(params, "chooser");
    case ChooserList::kNodeGroups:
        return getServerApiUrl(params, "v2") + chooserPath(params, "choosergroup");
    case ChooserList::kSharedSessions:
        return getServerApiUrl(params, "v2/sessions?where_status=Invited");
    case ChooserList::kSuspendedSessions:
        break;
    }
    return getServerApiUrl(params, "v2/sessions?where_status=Suspended");
}

void readNodeItems(const cJSON* array, std::vector<NodeRecord>& records)
{
    const cJSON* item = nullptr;
    cJSON_ArrayForEach(item, array) {
        NodeRecord node;
        // The partly filled record of a failed item is discarded; only fully read items are
        // appended.
        if (const char* failed = readNode(item, node))
            logMessage("Invalid " + ownWords(failed) + " value in SelectNode json. Skipping Node Item\n");
        else
            records.push_back(node);
    }
}

void readNodeGroupItems(const cJSON* array, std::vector<NodeGroupRecord>& records)
{
    const cJSON* item = nullptr;
    cJSON_ArrayForEach(item, array) {
        NodeGroupRecord group;
        if (const char* failed = readNodeGroup(item, group))
            logMessage("Invalid " + ownWords(failed) + " value in SelectNodeGroup json. Skipping NodeGroup Item\n");
        else
            records.push_back(group);
    }
}

void filterSessionItems(cJSON* array, bool join, bool resume)
{
    // The next pointer is saved first because the detached item is deleted along with its links. A
    // null array removes nothing.
    cJSON* item = array != nullptr ? array->child : nullptr;
    while (item != nullptr) {
        cJSON* next = item->next;
        if (!keepsSession(item, join, resume))
            cJSON_Delete(cJSON_DetachItemViaPointer(array, item));
        item = next;
    }
}

void readSessionItems(const cJSON* array, std::vector<SessionRecord>& records, bool join)
{
    const cJSON* item = nullptr;
    cJSON_ArrayForEach(item, array) {
        SessionRecord session;
        // Only items that readSessionItem reports as taken are kept; join is passed on as 1 or 0.
        if (readSessionItem(item, session, join ? 1 : 0) == kSessionItemTaken)
            records.push_back(session);
    }
}
