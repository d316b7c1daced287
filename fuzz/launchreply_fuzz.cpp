// A site's launch reply, any bytes: read it, judge it, and read its session items both ways.
#include <cjson/cJSON.h>

#include "core/records.h"
#include "fuzzsupport.h"
#include "server/launchreply.h"
#include "server/sessionitem.h"

// Runs any bytes through the launch reply reader and every judgement made of the result, then
// parses the same bytes as JSON and reads each member as a session item, strict and lenient.
extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    useQuietFullLog();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const LaunchReply reply = readLaunchReply(reinterpret_cast<const char*>(data), size);
    // Both web-client preferences, so each way of choosing a path runs.
    for (const bool preferWebClient : {false, true})
        chooseReplyPath(reply, preferWebClient);
    choiceAskedFor(reply);
    commandLineResumes(reply);
    judgeCommandLine(reply);

    cJSON* parsed = cJSON_ParseWithLength(reinterpret_cast<const char*>(data), size);
    const cJSON* item = nullptr;
    // A failed parse leaves parsed null, and the loop then visits nothing.
    cJSON_ArrayForEach(item, parsed)
    {
        for (const int32_t strict : {0, 1}) {
            SessionRecord record;
            readSessionItem(item, record, strict);
        }
    }
    cJSON_Delete(parsed);
    return 0;
}
