/*
 * Serves the node, node-group and session choosers to the lower layers. Each call either opens the
 * loaded dialog window or, where dialogs cannot show, prints the list on standard output. A
 * NodeChoice table holds what differs between the node and node-group paths, and both run through
 * chooseNodeKind. When the executor opens a node chooser for a requested launch, that function
 * first makes sure the storage folders exist. It also posts a begin event before the choice and a
 * complete or error event after it.
 */
#include "desktop/choosers.h"

#include <cjson/cJSON.h>
#include <string>

#include "core/launchparams.h"
#include "core/log.h"
#include "core/terminaltext.h"
#include "desktop/dialogloader.h"
#include "desktop/guistate.h"
#include "runtime/storagefolders.h"
#include "server/events.h"
#include "server/listrequests.h"

namespace {

// These are offsets added to the kind's begin event type, which takes the complete and error types
// to follow begin in this order.
constexpr int32_t kBeginEvent = 0;
constexpr int32_t kCompleteEvent = 1;
constexpr int32_t kErrorEvent = 2;

// What sets the node and node-group choosers apart.
struct NodeChoice {
    bool group;
    const char* selectedName;  // "Node", "NodeGroup": "... selected => %s."
    // The list printed; the request's result.
    int32_t (*printList)(LaunchParams& params);
    // A pointer to a DialogTable member that holds the window function. It is called on
    // loadedDialogs() through .*.
    int32_t (*DialogTable::*window)(LaunchParams& params);
    // Reads the id that the chooser copied into the launch parameters, for logging and for the
    // complete event.
    const std::string& (*chosenId)(const LaunchParams& params);
};

int32_t printNodes(LaunchParams& params)
{
    std::vector<NodeRecord> printed;
    return requestNodeList(&params, printed, 1);
}

int32_t printNodeGroups(LaunchParams& params)
{
    std::vector<NodeGroupRecord> printed;
    return requestNodeGroupList(&params, printed, 1);
}

const std::string& chosenNodeId(const LaunchParams& params)
{
    return params.selections.chosenNode.id;
}

const std::string& chosenNodeGroupId(const LaunchParams& params)
{
    return params.selections.chosenNodeGroup.id;
}

constexpr NodeChoice kNodeChoice = {false, "Node", printNodes, &DialogTable::chooseNode, chosenNodeId};
constexpr NodeChoice kNodeGroupChoice = {true, "NodeGroup", printNodeGroups, &DialogTable::chooseNodeGroup,
                                         chosenNodeGroupId};

void postChooserEvent(LaunchParams& params, const NodeChoice& kind, int32_t which, const std::string& id)
{
    ServerEvent event;
    event.eventType = (kind.group ? kEventSelectNodeGroupBegin : kEventSelectNodeBegin) + which;
    // The begin event carries -1 as its error code; the complete and error events carry 0.
    event.errorCode = which == kBeginEvent ? -1 : 0;
    event.selectProfileId = params.selections.urlSelectProfileId;
    event.selectSessionId = params.selections.urlSelectSessionId;
    // Only a complete event names the chosen id, in the field for its kind.
    if (which == kCompleteEvent)
        (kind.group ? event.chosenNodeGroupId : event.chosenNodeId) = id;
    postServerEvent(&params, event);
}

int32_t chooseNodeKind(LaunchParams* params, uint16_t fromRequest, const NodeChoice& kind, Outcome* end)
{
    if (params == nullptr)
        return -1;
    // Events go out only when the executor opened the chooser for a requested launch; a chooser
    // opened by the launch-parameter request reports nothing.
    const bool reportEvents = fromRequest == 0 && params->flags.launchRequested;
    if (fromRequest == 0) {
        if (reportEvents)
            postChooserEvent(*params, kind, kBeginEvent, "");
        // The folder check runs only on the executor's path; when it ends the run, its outcome is
        // handed to the caller through `end`.
        const Outcome folders = ensureStorageFolders(
            *params, 1, "Unable to start session without Binary Storage folder.  Missing local ZEM Client runtime.");
        if (folders.ends) {
            if (end != nullptr)
                *end = folders;
            return -1;
        }
    }
    int32_t answer = 0;
    if (!canShowDialogs(params))
        answer = kind.printList(*params) == 0 ? 3 : 1;
    else
        answer = (loadedDialogs().*kind.window)(*params);
    if (answer == 1)
        logMessage(ownWords(kind.selectedName) + formatMessage(" selected => %s.\n", kind.chosenId(*params).c_str()));
    // Any answer other than 1, including a printed list, is reported as an error event.
    if (reportEvents)
        postChooserEvent(*params, kind, answer == 1 ? kCompleteEvent : kErrorEvent, kind.chosenId(*params));
    return answer;
}

int32_t chooseSessionKind(LaunchParams* params, bool join, int32_t (*DialogTable::*window)(LaunchParams& params))
{
    if (params == nullptr)
        return -1;
    if (canShowDialogs(params))
        return (loadedDialogs().*window)(*params);
    std::vector<SessionRecord> printed;
    // For shared sessions the request gets 1, 0, 1, and for suspended sessions 0, 1, 1. A result
    // of 0 answers 3, and any other result answers 6.
    return requestSessionList(params, printed, join ? 1 : 0, join ? 0 : 1, 1) == 0 ? 3 : 6;
}

}  // namespace

int32_t selectNode(LaunchParams* params, uint16_t fromRequest, Outcome* end)
{
    return chooseNodeKind(params, fromRequest, kNodeChoice, end);
}

int32_t selectNodeGroup(LaunchParams* params, uint16_t fromRequest, Outcome* end)
{
    return chooseNodeKind(params, fromRequest, kNodeGroupChoice, end);
}

int32_t selectSuspendedSession(LaunchParams* params)
{
    return chooseSessionKind(params, false, &DialogTable::chooseSuspendedSession);
}

int32_t selectSharedSession(LaunchParams* params)
{
    return chooseSessionKind(params, true, &DialogTable::chooseSharedSession);
}

int32_t selectReuseSession(LaunchParams* params, const std::vector<SessionRecord>& records, const cJSON* sessions)
{
    if (params == nullptr)
        return -1;
    if (canShowDialogs(params))
        return loadedDialogs().chooseReuseSession(*params, records);
    // Without the reply's session list nothing is printed and the answer is 3.
    if (sessions == nullptr)
        return 3;
    char* printed = cJSON_PrintUnformatted(sessions);
    // If printing the JSON fails, an empty text is printed instead.
    printSiteList(*params, printed != nullptr ? printed : "");
    cJSON_free(printed);
    return 6;
}
