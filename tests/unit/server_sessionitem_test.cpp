#include <gtest/gtest.h>

#include <cjson/cJSON.h>
#include <string>

#include "server/sessionitem.h"
#include "capturedlog.h"

namespace {

struct Read {
    int32_t result;
    SessionRecord record;
    std::string log;
};

Read readItem(const char* json, int32_t strict)
{
    CapturedLog log;
    cJSON* item = cJSON_Parse(json);
    Read read{};
    read.result = readSessionItem(item, read.record, strict);
    cJSON_Delete(item);
    read.log = log.text();
    return read;
}

const char kJoinable[] =
    R"({"id":"s1","userName":"ann","display":12,"status":2,"node":"n1","sharingState":1,)"
    R"("suspendDescription":"d","profileName":"P","lastSuspended":"l","startTimestamp":"t"})";

}  // namespace

TEST(SessionItem, FullItemInBothModes)
{
    for (const int32_t strict : {0, 1}) {
        const Read read = readItem(kJoinable, strict);
        EXPECT_EQ(read.result, kSessionItemTaken) << strict;
        const SessionRecord& r = read.record;
        EXPECT_EQ(r.id, "s1");
        EXPECT_EQ(r.userName, "ann");
        EXPECT_EQ(r.nodeText, "n1  (:12)");
        EXPECT_EQ(r.sharingText, "1");
        EXPECT_EQ(r.statusText, "Active");
        EXPECT_EQ(r.suspendDescription, "d");
        EXPECT_EQ(r.profileName, "P");
        EXPECT_EQ(r.lastSuspended, "l");
        EXPECT_EQ(r.startTimestamp, "t");
    }
}

TEST(SessionItem, StrictChecksSkipWithTheirReason)
{
    struct Case {
        const char* json;
        const char* line;
    } cases[] = {
        {R"({"userName":"u"})", "Invalid id value in SelectNode json. Skipping Shared Session Item\n"},
        {R"({"id":7,"userName":"u"})", "Invalid id value in SelectNode json. Skipping Shared Session Item\n"},
        {R"({"id":"s","display":1,"status":2,"sharingState":1})",
         "Invalid userName value in SelectShared json. Skipping Shared Session Item s\n"},
        {R"({"id":"s","userName":"u","display":"1","status":2,"sharingState":1})",
         "Invalid display value in SelectShared json. Skipping Shared Session Item s\n"},
        {R"({"id":"s","userName":"u","display":1,"sharingState":1})",
         "Invalid status value in SelectShared json. Skipping Shared Session Item s\n"},
        {R"({"id":"s","userName":"u","display":1,"status":2})",
         "Invalid sharingState value in SelectShared json. Skipping Shared Session Item s\n"},
        {R"({"id":"s","userName":"u","display":1,"status":2,"sharingState":0})",
         "Skipping Shared Session Item s - join not possible due to sharingState = 'Stopped/Not Sharing'\n"},
    };
    for (const Case& c : cases) {
        const Read read = readItem(c.json, 1);
        EXPECT_EQ(read.result, kSessionItemSkipped) << c.json;
        EXPECT_NE(read.log.find(c.line), std::string::npos) << c.json << "\n" << read.log;
    }
}

TEST(SessionItem, LenientReadingNeedsOnlyTheId)
{
    const Read read =
        readItem(R"({"ID":"s","display":"x","status":"3","sharingState":"1","NODE":{"HostName":"h"}})", 0);
    EXPECT_EQ(read.result, kSessionItemTaken);
    EXPECT_EQ(read.record.id, "s");
    EXPECT_EQ(read.record.userName, "");
    EXPECT_EQ(read.record.status, 0);
    EXPECT_EQ(read.record.sharingState, 0);
    EXPECT_EQ(read.record.nodeText, "h  (:0)");
    EXPECT_EQ(read.log, "");

    const Read bare = readItem(R"({"id":"s","node":{}})", 0);
    EXPECT_EQ(bare.record.node, "-");
    SessionRecord untouched;
    EXPECT_EQ(readSessionItem(nullptr, untouched, 0), kSessionItemMissing);
}

TEST(SessionItem, LenientDisplayKeepsTheRecordsValue)
{
    cJSON* item = cJSON_Parse(R"({"id":"s"})");
    SessionRecord record;
    record.display = 9;
    EXPECT_EQ(readSessionItem(item, record, 0), kSessionItemTaken);
    EXPECT_EQ(record.nodeText, "-  (:9)");
    cJSON_Delete(item);
}
