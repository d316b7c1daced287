/*
 * Runs the reuse-session chooser over the sessions of a launch reply, with a "New session" row put
 * first. Unlike the other session choosers it drives the window itself: build it, fill it from the
 * given records, focus the first row, run it, then let takeSessionChoice map the chosen id into
 * chosenSharedSession. The records stay in reuseSelectState so the choice can still be matched
 * after the window closes.
 */
#include "core/launchparams.h"
#include "core/log.h"
#include "desktop/gtkselectsession.h"
#include "desktop/sessionchooser.h"
#include "server/launchrequest.h"

namespace {

enum ReuseColumn { kNodeColumn, kStatusColumn, kIdColumn };

const ChooserSettings kReuseSettings = {
    "Vastrel Korvane Client Launcher - Select a session to reuse",
    "session-launching",
    "Reuse Session",
    {G_TYPE_STRING, G_TYPE_STRING, G_TYPE_STRING},
    {{"Session node (display id)", kNodeColumn}, {"Status", kStatusColumn}, {"Session ID", kIdColumn}},
    kIdColumn,
    false,
    nullptr,
    NewSessionId,
};

SessionSelectState reuseSelectState;

void offerSessions(const std::vector<SessionRecord>& records)
{
    // Guards the case where the caller passes reuseSelectState.records itself, which would
    // otherwise be assigned to itself.
    if (&records != &reuseSelectState.records)
        reuseSelectState.records = records;
    SessionRecord newSession;
    newSession.id = NewSessionId;
    newSession.nodeText = "New session";
    // Put at the front so focusFirstRow lands on it, making a new session the choice offered
    // first.
    reuseSelectState.records.insert(reuseSelectState.records.begin(), newSession);
    GtkListStore* store = reuseSelectState.dialog.store;
    gtk_list_store_clear(store);
    for (const SessionRecord& session : reuseSelectState.records) {
        // The new-session row is recognised by its id regardless of case and shows an empty
        // Session ID cell.
        const bool isNew = g_ascii_strcasecmp(session.id.c_str(), NewSessionId) == 0;
        GtkTreeIter row;
        gtk_list_store_append(store, &row);
        gtk_list_store_set(store, &row, kNodeColumn, session.nodeText.c_str(), kStatusColumn,
                           session.statusText.c_str(), kIdColumn, isNew ? "" : session.id.c_str(), -1);
        logDebug("%s::%s - %s.\n", session.nodeText.c_str(), session.statusText.c_str(), session.id.c_str());
    }
}

}  // namespace

int32_t chooseReuseSession(LaunchParams& params, const std::vector<SessionRecord>& records)
{
    if (!buildChooser(reuseSelectState.dialog, kReuseSettings))
        return -1;
    if (params.flags.verbose)
        logPrintf("createSessionedList() called treeview = %p\n", static_cast<void*>(reuseSelectState.dialog.treeView));
    offerSessions(records);
    focusFirstRow(reuseSelectState.dialog);
    // Any answer but 1 is a cancel or close; the window's own result code is passed back.
    if (runChooser(reuseSelectState.dialog) != 1) {
        logPrintf("User exit or cancel from Reuse Session Select Dialog.\n");
        return reuseSelectState.dialog.result;
    }
    return takeSessionChoice(reuseSelectState, params.selections.chosenSharedSession,
                             "Unable to determine Reuse Session Selection.  Launch Fail.\n");
}
