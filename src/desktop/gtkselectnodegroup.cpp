/*
 * Runs the node-group chooser the same way as the node chooser. runNodeChooser builds the window
 * from kNodeGroupSettings; fillNodeGroupRows requests the group list into nodeGroupSelectState and
 * fills the rows; takeNodeGroup maps the selected id back to its record and copies it into the
 * launch parameters. Unlike the node list, an empty group list shows a placeholder row and
 * disables OK.
 */
#include <vector>

#include "core/launchparams.h"
#include "core/log.h"
#include "desktop/gtkselectnode.h"
#include "desktop/nodechooser.h"
#include "server/listrequests.h"

namespace {

// Column order must match the three types in kNodeGroupSettings; kIdColumn is the one read back
// after a choice.
enum NodeGroupColumn { kNameColumn, kMembersColumn, kIdColumn };

const ChooserSettings kNodeGroupSettings = {
    "Select a node group for the session",
    "session-select-node-group",
    "Node Group",
    {G_TYPE_STRING, G_TYPE_INT, G_TYPE_STRING},
    {{"Group name", kNameColumn}, {"Total members", kMembersColumn}},
    kIdColumn,
    false,
    "NodeGroupID",
    nullptr,
};

struct NodeGroupSelectState {
    ChooserState dialog;
    std::vector<NodeGroupRecord> records;
    NodeGroupRecord chosen;
};

NodeGroupSelectState nodeGroupSelectState;

void appendRow(ChooserState& state, const char* name, int64_t members, const char* id)
{
    GtkTreeIter row;
    gtk_list_store_append(state.store, &row);
    // The member count is narrowed to gint to match the G_TYPE_INT column the setter reads.
    gtk_list_store_set(state.store, &row, kNameColumn, name, kMembersColumn, static_cast<gint>(members), kIdColumn,
                       id, -1);
}

int32_t fillNodeGroupRows(LaunchParams& params, ChooserState& state)
{
    nodeGroupSelectState.records.clear();
    const int32_t result = requestNodeGroupList(&params, nodeGroupSelectState.records, 0);
    // 0 is a failed request; runNodeChooser then closes the window and answers 7.
    if (result == 0)
        return result;
    gtk_list_store_clear(state.store);
    for (const NodeGroupRecord& group : nodeGroupSelectState.records) {
        appendRow(state, group.name.c_str(), group.membersCount, group.id.c_str());
        logDebug("%s::[%s, %s]\n", group.id.c_str(), group.name.c_str(), group.membersCountText.c_str());
    }
    // A successful but empty list still opens the window: the placeholder's empty id matches no
    // record, and OK is both disabled and unfocusable so it cannot be chosen from the keyboard.
    if (nodeGroupSelectState.records.empty()) {
        appendRow(state, "No Node Group available to select.", 0, "");
        gtk_widget_set_sensitive(state.okButton, FALSE);
        gtk_widget_set_can_focus(state.okButton, FALSE);
    }
    return result;
}

bool takeNodeGroup(LaunchParams& params, const std::string& id)
{
    // Searches only the records of the latest fill; an unknown id gives false and runNodeChooser
    // answers 2.
    const NodeGroupRecord* found = findRecordById(nodeGroupSelectState.records, id);
    if (found == nullptr)
        return false;
    nodeGroupSelectState.chosen = *found;
    params.selections.chosenNodeGroup = nodeGroupSelectState.chosen;
    return true;
}

const NodeChooserKind kNodeGroupChooser = {
    kNodeGroupSettings,
    "createNodeGroupList",
    "Unable to generate Node Group  Selection List\n",
    "User exit or cancel from Node Group  Select Dialog.\n",
    "Unable to determine Node Group Selection.  Launch Fail.\n",
    fillNodeGroupRows,
    takeNodeGroup,
};

}  // namespace

int32_t chooseNodeGroup(LaunchParams& params)
{
    return runNodeChooser(params, nodeGroupSelectState.dialog, kNodeGroupChooser);
}
