/*
 * Runs the chooser of suspended sessions to resume, built like the shared one. kSuspendedChooser
 * bundles the settings, appendSuspendedRow and the target field chosenSuspendedSession, and
 * runSessionChooser fills, runs and resolves the window, keeping its records in
 * suspendedSelectState.
 */
#include "core/launchparams.h"
#include "core/log.h"
#include "desktop/gtkselectsession.h"
#include "desktop/sessionchooser.h"

namespace {

// Column 0 is never filled nor shown.
enum SuspendedColumn { kUnusedColumn, kStartedColumn, kProfileColumn, kDescriptionColumn, kNodeColumn, kIdColumn };

// Six store types for six columns, while only five are listed for display, kUnusedColumn being
// left out.
const ChooserSettings kSuspendedSettings = {
    "Vastrel Korvane Client Launcher - Select a session to resume",
    "session-select-shared",
    "Suspended Session",
    {G_TYPE_STRING, G_TYPE_STRING, G_TYPE_STRING, G_TYPE_STRING, G_TYPE_STRING, G_TYPE_STRING},
    {{"Started on", kStartedColumn}, {"Profile name", kProfileColumn}, {"Description", kDescriptionColumn},
     {"Session node (display id)", kNodeColumn}, {"Session ID", kIdColumn}},
    kIdColumn,
    false,
    "SessionID",
    nullptr,
};

void appendSuspendedRow(GtkListStore* store, const SessionRecord& session)
{
    GtkTreeIter row;
    gtk_list_store_append(store, &row);
    // Every value is stored as the record's text, so the start time appears exactly as held in
    // startTimestamp.
    gtk_list_store_set(store, &row, kStartedColumn, session.startTimestamp.c_str(), kProfileColumn,
                       session.profileName.c_str(), kDescriptionColumn, session.suspendDescription.c_str(),
                       kNodeColumn, session.nodeText.c_str(), kIdColumn, session.id.c_str(), -1);
    logDebug("%s::%s - %s - %s - %s.\n", session.startTimestamp.c_str(), session.profileName.c_str(),
             session.suspendDescription.c_str(), session.nodeText.c_str(), session.id.c_str());
}

// The member pointer tells runSessionChooser to write the choice into chosenSuspendedSession.
const SessionChooserKind kSuspendedChooser = {
    kSuspendedSettings,
    false,
    "createSuspendedList",
    "Unable to generate Suspended Session Selection List\n",
    "User exit or cancel from Suspended Session Select Dialog.\n",
    "Unable to determine Suspended Session Selection.  Launch Fail.\n",
    "Suspended Session",
    &Selections::chosenSuspendedSession,
    appendSuspendedRow,
};

SessionSelectState suspendedSelectState;

}  // namespace

int32_t chooseSuspendedSession(LaunchParams& params)
{
    return runSessionChooser(params, suspendedSelectState, kSuspendedChooser);
}
