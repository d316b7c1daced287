/*
 * Fetches the lists the user chooses from (nodes, node groups, shared or suspended sessions) with
 * a GET through sendSiteRequest, then prints the reply or reads its items into records. Each
 * request follows the same path: fetchList, then a check of libcurl's result, then a check of the
 * HTTP status, then a parse of the reply buffer held in params.transfer, then printing or reading.
 * A failed transfer empties records, and its reason is logged, stored in the reply buffer and
 * shown. A refused status is shown through refusalText. Node and node-group lists share one
 * template; the session list also accepts 204, filters its items and reports an empty result.
 */
#include "server/listrequests.h"

#include <cjson/cJSON.h>
#include <curl/curl.h>
#include <memory>

#include "core/launchparams.h"
#include "core/log.h"
#include "core/masking.h"
#include "core/terminaltext.h"
#include "core/texthelpers.h"
#include "server/chooserlists.h"
#include "server/request.h"
#include "server/siterequest.h"
#include "server/transfer.h"

namespace {

// Only the session list also takes 204, as a reply with no sessions to read.
constexpr long kHttpOk = 200;
constexpr long kHttpNoContent = 204;

using ParsedReply = std::unique_ptr<cJSON, decltype(&cJSON_Delete)>;

// result holds libcurl's code from sendSiteRequest; callers read status only after result is
// CURLE_OK.
struct ListFetch {
    int result = 0;
    long status = 0;
};

// The list request up to its status. `name` is the chooser's name in the log lines.
ListFetch fetchList(LaunchParams& params, ChooserList list, const char* name)
{
    SiteRequest request;
    request.method = kRequestGet;
    request.url = chooserListUrl(params, list);
    ListFetch fetch;
    // sendSiteRequest fills the HTTP status through its out parameter.
    fetch.result = sendSiteRequest(params, request, fetch.status);
    if (params.flags.verbose) {
        logPrintf("URL request - completed %d\n", fetch.result);
        if (fetch.result == CURLE_OK)
            logMessage("Launcher's Server get " + ownWords(name) + " chooser list succeeded.\n");
    }
    return fetch;
}

// The failure is logged and shown, as every list's is: the chooser that follows only says that
// nothing was chosen. The text also goes into the reply buffer.
void reportTransferFailure(LaunchParams& params, const char* name, int result)
{
    // The library's words may quote a proxy or site address given with credentials.
    const std::string reason = maskSecrets(params, transferErrorText(params, result));
    const Message text = "Launcher's Server get " + ownWords(name) +
                         formatMessage(" chooser list failed. %s. (%d).\n", reason.c_str(), result);
    storeReplyText(params.transfer->reply, messageText(text));
    showWarning(params, text);
}

ParsedReply parseReply(const LaunchParams& params)
{
    // Parses exactly reply.length bytes, so the buffer needs no terminator; malformed JSON gives
    // nullptr, and the deleter frees the tree when the pointer leaves scope.
    return ParsedReply(cJSON_ParseWithLength(params.transfer->reply.text(), params.transfer->reply.length), cJSON_Delete);
}

// Answers -1 without state or handle, 0 after a reported failure or refusal, else 1. An
// unparseable 200 reply also answers 1 and leaves records as they were.
template <typename Record>
int32_t requestNodeKindList(LaunchParams* params, std::vector<Record>& records, uint16_t print, ChooserList list,
                            const char* name, void (*readItems)(const cJSON*, std::vector<Record>&))
{
    if (params == nullptr || params->transfer == nullptr)
        return -1;
    const ListFetch fetch = fetchList(*params, list, name);
    if (fetch.result != CURLE_OK) {
        // Records are emptied only when the transfer fails; after a refusal they keep their
        // earlier contents.
        records.clear();
        reportTransferFailure(*params, name, fetch.result);
        return 0;
    }
    if (fetch.status != kHttpOk) {
        showWarning(*params, refusalText(*params, params->transfer->reply, fetch.status, true));
        return 0;
    }
    const ParsedReply parsed = parseReply(*params);
    if (parsed == nullptr)
        return 1;
    // Printing writes the raw reply text and reads no items, so records stay unchanged.
    if (print) {
        printSiteList(*params, params->transfer->reply.text());
        return 1;
    }
    readItems(parsed.get(), records);
    return 1;
}

void reportNoSessions(LaunchParams& params, uint16_t resume)
{
    showWarning(params, ownWords(resume ? "No available suspended sessions to resume.\n"
                                        : "No available shared sessions to join.\n"));
}

}  // namespace

int32_t requestNodeList(LaunchParams* params, std::vector<NodeRecord>& records, uint16_t print)
{
    return requestNodeKindList(params, records, print, ChooserList::kNodes, "SelectNode", readNodeItems);
}

int32_t requestNodeGroupList(LaunchParams* params, std::vector<NodeGroupRecord>& records, uint16_t print)
{
    return requestNodeKindList(params, records, print, ChooserList::kNodeGroups, "SelectNodeGroup",
                               readNodeGroupItems);
}

int32_t requestSessionList(LaunchParams* params, std::vector<SessionRecord>& records, uint16_t join,
                           uint16_t resume, int32_t print)
{
    if (params == nullptr || params->transfer == nullptr)
        return -1;
    // A nonzero join picks shared sessions whatever resume says; resume only picks the warning
    // text.
    const ChooserList list = join ? ChooserList::kSharedSessions : ChooserList::kSuspendedSessions;
    const ListFetch fetch = fetchList(*params, list, "SelectShare");
    if (fetch.result != CURLE_OK) {
        records.clear();
        reportTransferFailure(*params, "SelectShare", fetch.result);
        return 0;
    }
    // 204 passes here and reaches the empty-list report below.
    if (fetch.status != kHttpOk && fetch.status != kHttpNoContent) {
        showWarning(*params, refusalText(*params, params->transfer->reply, fetch.status, true));
        return 0;
    }
    // A 204 reply has no body to parse, so an empty pointer skips the filtering and reading.
    const ParsedReply parsed = fetch.status == kHttpOk ? parseReply(*params) : ParsedReply(nullptr, cJSON_Delete);
    if (parsed != nullptr) {
        // Filtering runs before printing, so the printed list matches the one that is read.
        filterSessionItems(parsed.get(), join != 0, resume != 0);
        if (print) {
            // Unlike the node lists, the filtered tree is serialized again, and an empty text is
            // printed when that fails; records are read even when printing.
            char* printed = cJSON_PrintUnformatted(parsed.get());
            printSiteList(*params, printed != nullptr ? printed : "");
            cJSON_free(printed);
        }
        readSessionItems(parsed.get(), records, join != 0);
    }
    // This covers a 204 reply, an unparseable reply and a list that filtering emptied; each is
    // warned about and answers 0.
    if (records.empty()) {
        reportNoSessions(*params, resume);
        return 0;
    }
    return 1;
}
