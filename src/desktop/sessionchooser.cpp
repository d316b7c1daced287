/*
 * Shows a session list in a chooser window and copies the picked record into the launch
 * selections. runSessionChooser builds the window, asks the server for the list, fills the store
 * through kind.appendRow, runs the window and then hands the picked id to takeSessionChoice. The
 * kind's pointer-to-member target decides which record of params.selections receives the choice.
 */
#include "desktop/sessionchooser.h"

#include "core/launchparams.h"
#include "core/log.h"
#include "server/listrequests.h"

int32_t runSessionChooser(LaunchParams& params, SessionSelectState& state, const SessionChooserKind& kind)
{
    if (!buildChooser(state.dialog, kind.settings))
        return -1;
    if (params.flags.verbose)
        logMessage(ownWords(kind.listFunction) +
                   formatMessage("() called treeview = %p\n", static_cast<void*>(state.dialog.treeView)));
    state.records.clear();
    // Join and resume swap the second and third flags of the list request; an answer of 0 means no
    // list, and the window is closed before 7 is returned.
    if (requestSessionList(&params, state.records, kind.join ? 1 : 0, kind.join ? 0 : 1, 0) == 0) {
        logMessage(ownWords(kind.failureLine));
        closeChooser(state.dialog);
        return 7;
    }
    gtk_list_store_clear(state.dialog.store);
    for (const SessionRecord& session : state.records)
        kind.appendRow(state.dialog.store, session);
    focusFirstRow(state.dialog);
    // Any answer but 1 returns the window's own result without looking at the selection.
    if (runChooser(state.dialog) != 1) {
        logMessage(ownWords(kind.exitLine));
        return state.dialog.result;
    }
    const int32_t answer = takeSessionChoice(state, params.selections.*kind.target, kind.noMatchLine);
    if (answer == 1)
        logMessage(ownWords(kind.selectedName) +
                   formatMessage(" selected => %s.\n", (params.selections.*kind.target).id.c_str()));
    return answer;
}

int32_t takeSessionChoice(SessionSelectState& state, SessionRecord& target, const char* noMatchLine)
{
    // The id picked in the window must match one of the records fetched by this run, so an id with
    // no record gives 2 and leaves target unchanged.
    const SessionRecord* found = findRecordById(state.records, state.dialog.selectedId);
    if (found == nullptr) {
        logMessage(ownWords(noMatchLine));
        return 2;
    }
    assignSessionRecord(state.chosen, found);
    target = state.chosen;
    return 1;
}
