// A site's node, node-group and session lists, any bytes: read as each chooser reads them, and
// every session filter with the print that print mode makes of the filtered list.
#include <cjson/cJSON.h>

#include "core/records.h"
#include "fuzzsupport.h"
#include "server/chooserlists.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    useQuietFullLog();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    cJSON* parsed = cJSON_ParseWithLength(reinterpret_cast<const char*>(data), size);
    if (parsed == nullptr)
        return 0;
    std::vector<NodeRecord> nodes;
    readNodeItems(parsed, nodes);
    std::vector<NodeGroupRecord> groups;
    readNodeGroupItems(parsed, groups);
    for (const bool join : {false, true}) {
        for (const bool resume : {false, true}) {
            cJSON* list = cJSON_Duplicate(parsed, 1);
            filterSessionItems(list, join, resume);
            cJSON_free(cJSON_PrintUnformatted(list));
            std::vector<SessionRecord> sessions;
            readSessionItems(list, sessions, join);
            cJSON_Delete(list);
        }
    }
    cJSON_Delete(parsed);
    return 0;
}
