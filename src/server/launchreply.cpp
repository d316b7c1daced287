/*
 * Turns the site's JSON launch reply into a LaunchReply and classifies it. readLaunchReply walks
 * the top-level members once. It fills text and number fields through tables of member pointers
 * matched by key in any case, and rebuilds the session list from a "sessions" array; the error
 * code and message come from readErrorReply on the first member. chooseReplyPath, choiceAskedFor
 * and judgeCommandLine then look only at that struct, after the parsed JSON has been deleted.
 */
#include "server/launchreply.h"

#include <cjson/cJSON.h>

#include "core/texthelpers.h"
#include "server/errorreply.h"
#include "server/sessionitem.h"

namespace {

struct TextKey {
    const char* key;
    std::optional<std::string> LaunchReply::*field;
};

struct NumberKey {
    const char* key;
    int32_t LaunchReply::*field;
};

const TextKey kTextKeys[] = {
    {"profileId", &LaunchReply::profileId},
    {"ip", &LaunchReply::ip},
    {"created", &LaunchReply::created},
    {"Id", &LaunchReply::id},
    {"uriZemLauncher", &LaunchReply::nativeUri},
    {"uriZemWebClient", &LaunchReply::webClientUrl},
    {"launchCmdLine", &LaunchReply::launchCmdLine},
};

const NumberKey kNumberKeys[] = {
    {"state", &LaunchReply::state},
    {"sharingState", &LaunchReply::sharingState},
    {"launchType", &LaunchReply::launchType},
};

constexpr int32_t kSuspendedState = 3;

bool isKey(const cJSON* member, const char* key)
{
    return compareNoCase(member->string, key) == 0;
}

void readSessions(const cJSON* array, std::vector<SessionRecord>& sessions)
{
    // Cleared first, so a later "sessions" array replaces an earlier one rather than adding to it.
    sessions.clear();
    const cJSON* item = nullptr;
    cJSON_ArrayForEach(item, array) {
        SessionRecord record;
        // Items that readSessionItem does not report as taken are dropped, so the list can be
        // shorter than the array.
        if (readSessionItem(item, record, 0) == kSessionItemTaken)
            sessions.push_back(record);
    }
}

void readMember(const cJSON* member, LaunchReply& reply)
{
    if (cJSON_IsString(member)) {
        for (const TextKey& text : kTextKeys) {
            if (isKey(member, text.key))
                reply.*text.field = makeString(member->valuestring);
        }
    } else if (cJSON_IsNumber(member)) {
        // valueint is cJSON's int form of the number, so a value of 2.7 is read as 2.
        for (const NumberKey& number : kNumberKeys) {
            if (isKey(member, number.key))
                reply.*number.field = member->valueint;
        }
    } else if (cJSON_IsArray(member) && isKey(member, "sessions")) {
        readSessions(member, reply.sessions);
    }
}

bool contains(const std::optional<std::string>& text, const char* what)
{
    return text.has_value() && text->find(what) != std::string::npos;
}

}  // namespace

LaunchReply readLaunchReply(const char* text, size_t length)
{
    LaunchReply reply;
    cJSON* parsed = cJSON_ParseWithLength(text, length);
    // Text that is not JSON leaves isJson false and every field at its default.
    if (parsed == nullptr)
        return reply;
    reply.isJson = true;
    reply.errorCode = readErrorReply(parsed->child, reply.errorMessage);
    for (const cJSON* member = parsed->child; member != nullptr; member = member->next) {
        if (member->string != nullptr)
            readMember(member, reply);
    }
    cJSON_Delete(parsed);
    return reply;
}

ReplyPath chooseReplyPath(const LaunchReply& reply, bool preferWebClient)
{
    // A reuse answer wins over any URIs the reply also carries.
    if (reply.launchType == kLaunchTypeReuse)
        return ReplyPath::kReused;
    if (!reply.nativeUri)
        return reply.webClientUrl ? ReplyPath::kWebClient : ReplyPath::kNoUri;
    // Example: with nativeUri set, no webClientUrl and preferWebClient true, launchType 0 gives
    // kNeedsNativeClient, while a selection type such as 3 gives kNativeClient, whose path goes on
    // to ask for the choice.
    if (!reply.webClientUrl)
        return preferWebClient && reply.launchType == kLaunchTypeLaunch ? ReplyPath::kNeedsNativeClient
                                                                        : ReplyPath::kNativeClient;
    return preferWebClient ? ReplyPath::kWebClient : ReplyPath::kNativeClient;
}

ReplyChoice choiceAskedFor(const LaunchReply& reply)
{
    // "selectnodegroup" also holds "selectnode": the group is asked first.
    if (reply.launchType == kLaunchTypeSelectNodeGroup || contains(reply.nativeUri, "selectnodegroup"))
        return ReplyChoice::kNodeGroup;
    if (reply.launchType == kLaunchTypeSelectNode || contains(reply.nativeUri, "selectnode"))
        return ReplyChoice::kNode;
    if (reply.launchType == kLaunchTypeSelectSession || contains(reply.nativeUri, "selectsession"))
        return ReplyChoice::kSession;
    return ReplyChoice::kNone;
}

bool commandLineResumes(const LaunchReply& reply)
{
    return contains(reply.launchCmdLine, "-resume");
}

CommandLineVerdict judgeCommandLine(const LaunchReply& reply)
{
    const bool joins = contains(reply.launchCmdLine, "-join");
    // Example: a command line with "-join", sharingState 0 and state 3 gives kNoLongerJoinable;
    // with sharingState 1 it goes on.
    if (joins && reply.sharingState == 0 && reply.state == kSuspendedState)
        return CommandLineVerdict::kNoLongerJoinable;
    // A line with neither "-join" nor "-resume" is judged only by whether ip, created and
    // profileId are present; an empty string still counts as present.
    if (!joins && !commandLineResumes(reply) && reply.ip && reply.created && reply.profileId)
        return CommandLineVerdict::kStartedInExistingSession;
    return CommandLineVerdict::kGoesOn;
}
