/*
 * Runs the node chooser. runNodeChooser builds the window from kNodeSettings, calls fillNodeRows
 * to request the node list and fill the rows, and after a choice calls takeNode with the selected
 * id. The fetched records stay in the file-wide nodeSelectState, so takeNode can find the full
 * record behind an id once the window has closed; the chosen record is then copied into the launch
 * parameters.
 */
#include "desktop/gtkselectnode.h"

#include <vector>

#include "core/launchparams.h"
#include "core/log.h"
#include "desktop/nodechooser.h"
#include "server/listrequests.h"

namespace {

// Column indices into the list store; their order must match the type list in kNodeSettings, and
// kIdColumn holds the id read back after a choice.
enum NodeColumn { kHostColumn, kPortColumn, kNameColumn, kTotalColumn, kCpuColumn, kMemColumn, kIdColumn };

const ChooserSettings kNodeSettings = {
    "Vastrel Korvane Client Launcher - Select a node for the session",
    "session-select-node",
    "Node",
    {G_TYPE_STRING, G_TYPE_INT, G_TYPE_STRING, G_TYPE_UINT, G_TYPE_UINT, G_TYPE_UINT, G_TYPE_STRING},
    {{"Node address", kHostColumn}, {"Port", kPortColumn}, {"Operating system", kNameColumn},
     {"Sessions", kTotalColumn}, {"CPU (%)", kCpuColumn}, {"Memory (%)", kMemColumn}},
    kIdColumn,
    true,
    "NodeID",
    nullptr,
};

struct NodeSelectState {
    ChooserState dialog;
    std::vector<NodeRecord> records;
    NodeRecord chosen;
};

NodeSelectState nodeSelectState;

int32_t fillNodeRows(LaunchParams& params, ChooserState& state)
{
    nodeSelectState.records.clear();
    // A result of 0 is a failed request: the rows are left as they were, and runNodeChooser closes
    // the window and answers 7.
    const int32_t result = requestNodeList(&params, nodeSelectState.records, 0);
    if (result == 0)
        return result;
    // Cleared only after a successful request, so a refill replaces the rows instead of adding to
    // them.
    gtk_list_store_clear(state.store);
    for (const NodeRecord& node : nodeSelectState.records) {
        GtkTreeIter row;
        gtk_list_store_append(state.store, &row);
        // Numbers are cast to the gint and guint types the columns were declared with, because the
        // variadic setter reads each value by its column's type.
        gtk_list_store_set(state.store, &row, kHostColumn, node.hostname.c_str(), kPortColumn,
                           static_cast<gint>(node.port), kNameColumn, node.friendlyName.c_str(), kTotalColumn,
                           static_cast<guint>(node.total), kCpuColumn, static_cast<guint>(node.cpu), kMemColumn,
                           static_cast<guint>(node.mem), kIdColumn, node.id.c_str(), -1);
        logDebug("%s::%s:%s [%s, %s, %s] - %s.\n", node.id.c_str(), node.hostname.c_str(), node.portText.c_str(),
                 node.totalText.c_str(), node.cpuText.c_str(), node.memText.c_str(), node.friendlyName.c_str());
    }
    return result;
}

bool takeNode(LaunchParams& params, const std::string& id)
{
    // Searches only the records of the latest fill; an id that is not among them gives false.
    const NodeRecord* found = findRecordById(nodeSelectState.records, id);
    if (found == nullptr)
        return false;
    nodeSelectState.chosen = *found;
    params.selections.chosenNode = nodeSelectState.chosen;
    return true;
}

const NodeChooserKind kNodeChooser = {
    kNodeSettings,
    "createNodeList",
    "Unable to generate Node Selection List\n",
    "User exit or cancel from Node Select Dialog.\n",
    "Unable to determine Node Selection.  Launch Fail.\n",
    fillNodeRows,
    takeNode,
};

}  // namespace

int32_t chooseNode(LaunchParams& params)
{
    return runNodeChooser(params, nodeSelectState.dialog, kNodeChooser);
}
