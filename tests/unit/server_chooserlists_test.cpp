/*
 * Tests the parsing of the server's chooser lists for nodes, node groups and sessions, along with
 * the chooser URLs and the auto-registration body and reply. Parsed owns one cJSON tree for the
 * length of a test. ids lists the "id" strings of an array's items in order, which shows what
 * filterSessionItems left in place. Items that fail validation are checked through CapturedLog,
 * one line for each skipped item.
 */
#include <gtest/gtest.h>

#include <cjson/cJSON.h>
#include <string>
#include <vector>

#include "capturedlog.h"
#include "core/launchparams.h"
#include "server/autoregistration.h"
#include "server/chooserlists.h"

namespace {

struct Parsed {
    // cJSON_Parse returns null for text it cannot parse, and cJSON_Delete accepts null, so a bad
    // literal never crashes the destructor.
    explicit Parsed(const char* json) : item(cJSON_Parse(json)) {}
    ~Parsed() { cJSON_Delete(item); }
    cJSON* item;
};

std::vector<std::string> ids(cJSON* array)
{
    std::vector<std::string> found;
    const cJSON* item = nullptr;
    // cJSON_GetObjectItem matches keys without case. This helper expects every remaining item to
    // have a string "id".
    cJSON_ArrayForEach(item, array) found.push_back(cJSON_GetObjectItem(item, "id")->valuestring);
    return found;
}

// A fully valid node, with port, mem and cpu given as numbers.
const char kNode[] = R"({"id":"n1","hostname":"h","port":22,"platform":"linux","total":1,"mem":5,"cpu":7})";

}  // namespace

TEST(ChooserLists, NodeItemsAreCheckedKeyByKey)
{
    CapturedLog log;
    const std::string list = std::string("[") + kNode + R"(,{"id":"n2","hostname":"h","port":"22"},)" +
                             R"({"ID":"n3","HOSTNAME":"g","Port":1,"platform":"w","total":2,"mem":3,"cpu":4,)" +
                             R"("friendlyName":"Far"},{"id":"n4","hostname":"h","port":1,"platform":"p","total":1}])";
    Parsed parsed(list.c_str());
    // The vector starts with one default record, which shows that readNodeItems appends rather
    // than replaces.
    std::vector<NodeRecord> nodes(1);
    readNodeItems(parsed.item, nodes);
    // n2 is dropped because its port is a string, and n4 because it has no mem. n3 is kept even
    // though its keys are in other cases, and its numbers are stored as text, such as 22 becoming
    // "22".
    ASSERT_EQ(nodes.size(), 3u);  // appended after what the list held
    EXPECT_EQ(nodes[1].id, "n1");
    EXPECT_EQ(nodes[1].portText, "22");
    EXPECT_EQ(nodes[1].memText, "5");
    EXPECT_EQ(nodes[1].cpuText, "7");
    EXPECT_EQ(nodes[1].friendlyName, "");
    EXPECT_EQ(nodes[2].id, "n3");
    EXPECT_EQ(nodes[2].friendlyName, "Far");
    EXPECT_EQ(log.text(), "Invalid port value in SelectNode json. Skipping Node Item\n"
                          "Invalid mem value in SelectNode json. Skipping Node Item\n");
}

TEST(ChooserLists, NodeGroupItems)
{
    CapturedLog log;
    // g2 has no name and g3 has no membersCount. Each is logged and skipped in array order,
    // leaving only g1.
    Parsed parsed(R"([{"id":"g1","name":"G","membersCount":4},{"id":"g2","membersCount":1},{"id":"g3","name":"x"}])");
    std::vector<NodeGroupRecord> groups;
    readNodeGroupItems(parsed.item, groups);
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(groups[0].membersCountText, "4");
    EXPECT_EQ(log.text(), "Invalid name value in SelectNodeGroup json. Skipping NodeGroup Item\n"
                          "Invalid membersCount value in SelectNodeGroup json. Skipping NodeGroup Item\n");
}

TEST(ChooserLists, SessionFilter)
{
    const struct {
        const char* json;
        bool join;
        std::vector<std::string> kept;
    } cases[] = {
        {R"([{"id":"a","status":3},{"id":"b","status":2},{"id":"c","status":3}])", false, {"a", "c"}},
        {R"([{"id":"a","status":2,"sharingState":1},{"id":"b","status":3,"sharingState":0},)"
         R"({"id":"c","status":4,"sharingState":1}])", true, {"a", "c"}},
        {R"([{"id":"a","status":1,"sharingState":1},{"id":"b","status":"2","sharingState":1},)"
         R"({"id":"c","status":5,"sharingState":1},{"id":"d","status":3}])", true, {}},
        {R"([{"id":"a","status":0},{"id":"b"},{"id":"c","status":3}])", false, {"c"}},
    };
    for (const auto& c : cases) {
        Parsed parsed(c.json);
        // The two flags are always opposite here. Going by the rows, the non-join filter keeps
        // status 3 only. The join filter keeps sharingState 1 items with status 2 or 4; a string
        // status, status 1 or 5, or a missing sharingState removes the item.
        filterSessionItems(parsed.item, c.join, !c.join);
        EXPECT_EQ(ids(parsed.item), c.kept) << c.json;
    }
}

TEST(ChooserLists, UrlsEncodeTheirValues)
{
    LaunchParams params;
    params.site.serverScheme = "https";
    params.site.serverHost = "site";
    params.selections.urlSelectProfileId = "p/1";
    // With no port set, the URL shows ":0". The profile id is percent-encoded, so "/" becomes %2F.
    EXPECT_EQ(chooserListUrl(params, ChooserList::kNodes), "https://site:0/zem/api/v2/site/util/chooser/p%2F1");
    params.site.serverPort = "8443";
    params.credentials.userName = "a b";
    EXPECT_EQ(chooserListUrl(params, ChooserList::kNodeGroups),
              "https://site:8443/zem/api/v2/site/util/choosergroup/p%2F1");  // item 2 missing: plain path
    params.credentials.credentialItem2 = "x/y?";
    // siteUrl replaces the scheme, host, port and "/zem". With both the user name and item 2 set,
    // the node path gains dashboard/profile/user/item2, each encoded (space as %20, ? as %3F).
    params.site.siteUrl = "https://other/zem";
    EXPECT_EQ(chooserListUrl(params, ChooserList::kNodes),
              "https://other/zem/api/v2/site/util/chooser/dashboard/p%2F1/a%20b/x%2Fy%3F");
    // The session lists use a where_status query and leave the profile and credentials out.
    EXPECT_EQ(chooserListUrl(params, ChooserList::kSharedSessions),
              "https://other/zem/api/v2/sessions?where_status=Invited");
    EXPECT_EQ(chooserListUrl(params, ChooserList::kSuspendedSessions),
              "https://other/zem/api/v2/sessions?where_status=Suspended");
}

TEST(AutoRegistration, BodyHoldsOnlyTheGivenValues)
{
    // An empty email drops its member, and an empty name drops its member too, giving "{\n}".
    // Quotes in the name are escaped, and members are tab-indented, one per line.
    EXPECT_EQ(buildRegistrationBody("Ann", ""), "{\n\t\"fullName\":\t\"Ann\"\n}");
    EXPECT_EQ(buildRegistrationBody("A \"q\"", "e@x"), "{\n\t\"fullName\":\t\"A \\\"q\\\"\",\n\t\"email\":\t\"e@x\"\n}");
    EXPECT_EQ(buildRegistrationBody("", ""), "{\n}");
}

TEST(AutoRegistration, ReplyMembers)
{
    // Keys match without case and a later duplicate wins, so LOGIN gives "ab". "name" holds a
    // number, so name stays empty.
    const std::string text = R"({"Login":"first","LOGIN":"ab","name":7,"EMAIL":"e@x"})";
    const RegisteredUser user = readRegistrationReply(text.c_str(), text.size());
    EXPECT_TRUE(user.isJson);
    EXPECT_EQ(user.login, "ab");
    EXPECT_EQ(user.name, "");
    EXPECT_EQ(user.email, "e@x");
    // Non-JSON text clears isJson, while "{}" parses but has no members.
    EXPECT_FALSE(readRegistrationReply("nope", 4).isJson);
    EXPECT_FALSE(readRegistrationReply("{}", 2).hasMembers);
}
