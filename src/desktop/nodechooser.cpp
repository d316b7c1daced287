#include "desktop/nodechooser.h"

#include "core/launchparams.h"
#include "core/log.h"
#include "desktop/messagebox.h"
#include "runtime/storagefolders.h"
#include "server/events.h"

namespace {

constexpr int32_t kBeginEvent = 0;
constexpr int32_t kCompleteEvent = 1;
constexpr int32_t kErrorEvent = 2;

void postChooserEvent(LaunchParams& params, const NodeChooserKind& kind, int32_t which, const std::string& id)
{
    ServerEvent event;
    event.eventType = (kind.group ? kEventSelectNodeGroupBegin : kEventSelectNodeBegin) + which;
    event.errorCode = which == kBeginEvent ? -1 : 0;
    event.selectProfileId = params.selections.urlSelectProfileId;
    event.selectSessionId = params.selections.urlSelectSessionId;
    if (which == kCompleteEvent)
        (kind.group ? event.chosenNodeGroupId : event.chosenNodeId) = id;
    postServerEvent(&params, event);
}

int32_t runDialog(LaunchParams& params, ChooserState& state, const NodeChooserKind& kind)
{
    if (!buildChooser(state, kind.settings))
        return -1;
    if (params.flags.verbose)
        logMessage(ownWords(kind.listFunction) +
                   formatMessage("() called treeview = %p\n", static_cast<void*>(state.treeView)));
    if (kind.fillRows(params, state) == 0) {
        logMessage(ownWords(kind.failureLine));
        closeChooser(state);
        return 7;
    }
    focusFirstRow(state);
    if (runChooser(state) != 1) {
        logMessage(ownWords(kind.exitLine));
        return state.result;
    }
    if (!kind.takeChoice(params, state.selectedId)) {
        logMessage(ownWords(kind.noMatchLine));
        return 2;
    }
    return 1;
}

}  // namespace

int32_t runNodeChooser(LaunchParams* params, uint16_t fromRequest, ChooserState& state, const NodeChooserKind& kind,
                       Outcome* end)
{
    if (params == nullptr)
        return -1;
    const bool reportEvents = fromRequest == 0 && params->flags.launchRequested;
    if (fromRequest == 0) {
        if (reportEvents)
            postChooserEvent(*params, kind, kBeginEvent, "");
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
        answer = runDialog(*params, state, kind);
    if (answer == 1)
        logMessage(ownWords(kind.selectedName) + formatMessage(" selected => %s.\n", kind.chosenId(*params).c_str()));
    if (reportEvents)
        postChooserEvent(*params, kind, answer == 1 ? kCompleteEvent : kErrorEvent, kind.chosenId(*params));
    return answer;
}
