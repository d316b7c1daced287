/*
 * Runs the shared-session chooser. kSharedChooser bundles the settings, the row layout and the
 * target field chosenSharedSession, and runSessionChooser does the rest, with sharedSelectState
 * holding the window and the records between the fill and the choice. Each session becomes one row
 * that names who shared it.
 */
#include "core/launchparams.h"
#include "core/log.h"
#include "desktop/gtkselectsession.h"
#include "desktop/sessionchooser.h"

namespace {

// Column order must match the four string types in kSharedSettings.
enum SharedColumn { kNodeColumn, kSharedByColumn, kStatusColumn, kIdColumn };

const ChooserSettings kSharedSettings = {
    "Vastrel Korvane Client Launcher - Select a session to join",
    "session-select-shared",
    "Shared Session",
    {G_TYPE_STRING, G_TYPE_STRING, G_TYPE_STRING, G_TYPE_STRING},
    {{"Session node (display id)", kNodeColumn}, {"Shared by", kSharedByColumn}, {"Status", kStatusColumn},
     {"Session ID", kIdColumn}},
    kIdColumn,
    false,
    "SessionID",
    nullptr,
};

void appendSharedRow(GtkListStore* store, const SessionRecord& session)
{
    GtkTreeIter row;
    gtk_list_store_append(store, &row);
    // Each field is a string column; the list store copies the strings, so the row outlives the
    // record's buffers.
    gtk_list_store_set(store, &row, kNodeColumn, session.nodeText.c_str(), kSharedByColumn, session.userName.c_str(),
                       kStatusColumn, session.statusText.c_str(), kIdColumn, session.id.c_str(), -1);
    logDebug("%s::%s - %s - %s.\n", session.nodeText.c_str(), session.userName.c_str(), session.statusText.c_str(),
             session.id.c_str());
}

// &Selections::chosenSharedSession is a member pointer, so the shared runner writes into whichever
// Selections field each chooser names.
const SessionChooserKind kSharedChooser = {
    kSharedSettings,
    true,
    "createSharedList",
    "Unable to generate Shared Session Selection List\n",
    "User exit or cancel from Shared Session Select Dialog.\n",
    "Unable to determine Shared Session Selection.  Launch Fail.\n",
    "Shared Session",
    &Selections::chosenSharedSession,
    appendSharedRow,
};

SessionSelectState sharedSelectState;

}  // namespace

int32_t chooseSharedSession(LaunchParams& params)
{
    return runSessionChooser(params, sharedSelectState, kSharedChooser);
}
