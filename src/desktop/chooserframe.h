// The frame that the node, node-group and session choosers share: a window with the banner, a
// sortable list, Exit and OK; Escape leaves, Return and a double click choose.
#pragma once

#include <cstdint>
#include <gtk/gtk.h>
#include <string>
#include <vector>

struct ChooserColumn {
    const char* title;
    int storeColumn;
};

struct ChooserSettings {
    const char* title;
    const char* helpTopic;
    const char* dialogName;  // "Node", "Node Group", ... in "Creating ... Select Dialog"
    std::vector<GType> storeTypes;
    std::vector<ChooserColumn> columns;
    int idColumn;
    bool lastColumnFixed;           // the node chooser's last column is not resizable
    const char* activatedName;      // "NodeID", ... printed with the id on a double click; none for reuse
    const char* emptyIdSelects;     // the id an empty id cell stands for (the "New session" row)
};

// One chooser's dialog state; each chooser keeps one for the run.
struct ChooserState {
    const ChooserSettings* settings = nullptr;
    GtkWidget* window = nullptr;
    GtkWidget* okButton = nullptr;
    GtkWidget* exitButton = nullptr;
    GtkWidget* treeView = nullptr;
    GtkListStore* store = nullptr;
    int32_t result = 2;
    std::string selectedId;
};

// Builds and shows the dialog; false when no window could be made.
bool buildChooser(ChooserState& state, const ChooserSettings& settings);

// Puts the cursor on the first row (which selects it), if any.
void focusFirstRow(ChooserState& state);

// Runs the dialog until it is left; 1 when OK was chosen, else 2.
int32_t runChooser(ChooserState& state);

// Closes the dialog without running it (the list could not be had).
void closeChooser(ChooserState& state);

// Row order for GTK's sort: texts from the greatest down, numbers as numbers.
gint compareChooserRows(GtkTreeModel* model, GtkTreeIter* a, GtkTreeIter* b, gpointer column);

// The first record whose id equals `id`, ASCII letters folded; nullptr without one.
template <typename Record>
const Record* findRecordById(const std::vector<Record>& records, const std::string& id)
{
    for (const Record& record : records) {
        if (g_ascii_strcasecmp(record.id.c_str(), id.c_str()) == 0)
            return &record;
    }
    return nullptr;
}
