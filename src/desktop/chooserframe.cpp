/*
 * Builds the dialog frame that the node, node-group and session choosers share: a window with the
 * banner, a sortable single-selection list, and Exit and OK buttons. All handlers receive a
 * pointer to the same ChooserState, which holds the widgets, the list store, the selected id and
 * the result. The caller builds the dialog with buildChooser, fills state.store, may call
 * focusFirstRow, and then calls runChooser; the window's destroy handler quits gtk_main. When the
 * list cannot be had, closeChooser takes the window down instead, without running gtk_main. The
 * global messageBoxParent points at the window while it is up and is cleared after either path.
 */
#include "desktop/chooserframe.h"

#include <gdk/gdkkeysyms.h>
#include <libintl.h>

#include "core/log.h"
#include "core/terminaltext.h"
#include "core/texthelpers.h"
#include "desktop/dialogframe.h"
#include "desktop/pictures.h"

namespace {

constexpr char kTextDomain[] = "zemc";

// Labels and titles are looked up in the "zemc" text domain.
const char* translated(const char* text)
{
    return dgettext(kTextDomain, text);
}

GtkWidget* makeWindow(GtkAccelGroup* accelGroup)
{
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
    gtk_window_set_default_size(GTK_WINDOW(window), 600, 420);
    gtk_window_set_destroy_with_parent(GTK_WINDOW(window), TRUE);
    if (GdkPixbuf* icon = loadBuiltInPicture(kWindowIconPicture)) {
        // gtk_window_set_icon keeps its own reference, so the loaded picture is released right
        // after.
        gtk_window_set_icon(GTK_WINDOW(window), icon);
        g_object_unref(icon);
    }
    gtk_window_set_type_hint(GTK_WINDOW(window), GDK_WINDOW_TYPE_HINT_DIALOG);
    gtk_window_set_resizable(GTK_WINDOW(window), FALSE);
    gtk_window_add_accel_group(GTK_WINDOW(window), accelGroup);
    return window;
}

GtkWidget* makeButton(const char* label, GtkAccelGroup* accelGroup, guint key)
{
    GtkWidget* button = gtk_button_new_with_mnemonic(translated(label));
    gtk_widget_set_size_request(button, 70, 30);
    // No modifier is needed, so plain Escape and Return press the buttons.
    gtk_widget_add_accelerator(button, "clicked", accelGroup, key, static_cast<GdkModifierType>(0),
                               GTK_ACCEL_VISIBLE);
    return button;
}

void addColumns(ChooserState& state)
{
    const ChooserSettings& settings = *state.settings;
    // Each view column shows and sorts by the store column it names.
    for (size_t k = 0; k < settings.columns.size(); ++k) {
        const ChooserColumn& column = settings.columns[k];
        GtkCellRenderer* renderer = gtk_cell_renderer_text_new();
        GtkTreeViewColumn* view = gtk_tree_view_column_new();
        gtk_tree_view_column_pack_start(view, renderer, TRUE);
        gtk_tree_view_column_add_attribute(view, renderer, "text", column.storeColumn);
        gtk_tree_view_column_set_sort_column_id(view, column.storeColumn);
        gtk_tree_view_column_set_title(view, translated(column.title));
        gtk_tree_view_append_column(GTK_TREE_VIEW(state.treeView), view);
        const bool last = k + 1 == settings.columns.size();
        // Only the last column can be made fixed, and only when lastColumnFixed is set; every
        // other column stays resizable.
        gtk_tree_view_column_set_resizable(view, !(last && settings.lastColumnFixed));
    }
}

void makeList(ChooserState& state, GtkWidget* scrolled)
{
    const ChooserSettings& settings = *state.settings;
    state.treeView = gtk_tree_view_new();
    addColumns(state);
    // The types are copied because gtk_list_store_newv takes a non-const array.
    std::vector<GType> types = settings.storeTypes;
    state.store = gtk_list_store_newv(static_cast<gint>(types.size()), types.data());
    // Each sort function is given its column number as its user data, which compareChooserRows
    // reads back.
    for (const ChooserColumn& column : settings.columns)
        gtk_tree_sortable_set_sort_func(GTK_TREE_SORTABLE(state.store), column.storeColumn, compareChooserRows,
                                        GINT_TO_POINTER(column.storeColumn), nullptr);
    gtk_tree_view_set_model(GTK_TREE_VIEW(state.treeView), GTK_TREE_MODEL(state.store));
    // The tree view now holds the store's reference, so state.store is a borrowed pointer that
    // stays valid only while the view lives.
    g_object_unref(state.store);
    gtk_tree_view_set_enable_search(GTK_TREE_VIEW(state.treeView), FALSE);
    gtk_tree_view_set_search_column(GTK_TREE_VIEW(state.treeView), 0);
    gtk_tree_selection_set_mode(gtk_tree_view_get_selection(GTK_TREE_VIEW(state.treeView)), GTK_SELECTION_SINGLE);
    gtk_container_add(GTK_CONTAINER(scrolled), state.treeView);
    gtk_widget_show(state.treeView);
}

// The id cell of a row; an empty cell stands for the chooser's pseudo id, when it has one.
void takeRowId(ChooserState& state, GtkTreeModel* model, GtkTreeIter* row)
{
    gchar* id = nullptr;
    gtk_tree_model_get(model, row, state.settings->idColumn, &id, -1);
    const char* standIn = state.settings->emptyIdSelects;
    if (standIn != nullptr && (id == nullptr || *id == '\0'))
        state.selectedId = standIn;
    else if (id != nullptr)
        state.selectedId = id;
    g_free(id);
}

void onChooserDestroy(GtkWidget*, gpointer data)
{
    ChooserState& state = *static_cast<ChooserState*>(data);
    // Every way out ends here. Clearing window keeps OK, Exit and closeChooser from destroying it
    // a second time.
    state.result = 2;
    state.window = nullptr;
    gtk_main_quit();
}

void onChooserOk(GtkWidget*, gpointer data)
{
    ChooserState& state = *static_cast<ChooserState*>(data);
    // Destroying runs onChooserDestroy first, which sets the result to 2. Setting 1 afterwards is
    // what makes OK answer 1; gtk_main returns only after this handler ends.
    if (state.window != nullptr)
        gtk_widget_destroy(state.window);
    state.result = 1;
}

void onChooserExit(GtkWidget*, gpointer data)
{
    ChooserState& state = *static_cast<ChooserState*>(data);
    // Exit answers 2 whether or not the destroy handler runs.
    state.result = 2;
    if (state.window != nullptr)
        gtk_widget_destroy(state.window);
}

void onChooserSelectionChanged(GtkTreeSelection* selection, gpointer data)
{
    GtkTreeModel* model = nullptr;
    GtkTreeIter row;
    // The signal also fires when nothing is selected; selectedId is then kept.
    if (gtk_tree_selection_get_selected(selection, &model, &row))
        takeRowId(*static_cast<ChooserState*>(data), model, &row);
}

void onChooserRowActivated(GtkTreeView* view, GtkTreePath* path, GtkTreeViewColumn*, gpointer data)
{
    ChooserState& state = *static_cast<ChooserState*>(data);
    GtkTreeModel* model = gtk_tree_view_get_model(view);
    GtkTreeIter row;
    if (gtk_tree_model_get_iter(model, &row, path))
        takeRowId(state, model, &row);
    // The id is printed only for choosers that name it; reuse has none.
    if (state.settings->activatedName != nullptr) {
        printMessage(stdout, "in on_rowactivated(), current_" + ownWords(state.settings->activatedName) +
                                 formatMessage("Selected = %s\n", state.selectedId.c_str()));
    }
    // Even an insensitive OK is clicked: an empty selection then matches no record.
    g_signal_emit_by_name(state.okButton, "clicked");
}

// Every handler gets &state, so the state must outlive the window. closeChooser disconnects by
// this same data pointer.
void connectHandlers(ChooserState& state)
{
    g_signal_connect(state.okButton, "clicked", G_CALLBACK(onChooserOk), &state);
    g_signal_connect(state.exitButton, "clicked", G_CALLBACK(onChooserExit), &state);
    g_signal_connect(state.window, "destroy", G_CALLBACK(onChooserDestroy), &state);
    g_signal_connect(gtk_tree_view_get_selection(GTK_TREE_VIEW(state.treeView)), "changed",
                     G_CALLBACK(onChooserSelectionChanged), &state);
    g_signal_connect(state.treeView, "row-activated", G_CALLBACK(onChooserRowActivated), &state);
}

gint compareTexts(GtkTreeModel* model, GtkTreeIter* a, GtkTreeIter* b, int column)
{
    gchar* first = nullptr;
    gchar* second = nullptr;
    gtk_tree_model_get(model, a, column, &first, -1);
    gtk_tree_model_get(model, b, column, &second, -1);
    gint order = 0;
    if (first == nullptr || second == nullptr)
        order = first == second ? 0 : (first == nullptr ? -1 : 1);
    else
        order = g_utf8_collate(second, first);
    g_free(first);
    g_free(second);
    return order;
}

gint compareNumbers(GtkTreeModel* model, GtkTreeIter* a, GtkTreeIter* b, int column)
{
    guint first = 0;
    guint second = 0;
    gtk_tree_model_get(model, a, column, &first, -1);
    gtk_tree_model_get(model, b, column, &second, -1);
    // Ascending order. For example, 3 against 7 gives -1.
    return first > second ? 1 : (first < second ? -1 : 0);
}

}  // namespace

bool buildChooser(ChooserState& state, const ChooserSettings& settings)
{
    state.settings = &settings;
    // Starts at 2, so any way of leaving other than OK answers 2.
    state.result = 2;
    GtkAccelGroup* accelGroup = gtk_accel_group_new();
    state.window = makeWindow(accelGroup);
    // The window keeps a reference to the accel group, so the pointer stays usable for the banner
    // and the buttons below.
    g_object_unref(accelGroup);
    if (state.window == nullptr)
        return false;
    gtk_widget_show(state.window);
    GtkWidget* box = gtk_vbox_new(FALSE, 7);
    gtk_container_set_border_width(GTK_CONTAINER(box), 7);
    gtk_container_add(GTK_CONTAINER(state.window), box);
    gtk_box_pack_start(GTK_BOX(box), createDialogBanner(800, 7, settings.helpTopic, accelGroup), FALSE, FALSE, 7);
    GtkWidget* scrolled = gtk_scrolled_window_new(nullptr, nullptr);
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scrolled), GTK_POLICY_AUTOMATIC, GTK_POLICY_AUTOMATIC);
    gtk_scrolled_window_set_shadow_type(GTK_SCROLLED_WINDOW(scrolled), GTK_SHADOW_IN);
    gtk_widget_set_size_request(scrolled, 550, 350);
    gtk_box_pack_start(GTK_BOX(box), scrolled, TRUE, TRUE, 0);
    gtk_box_pack_start(GTK_BOX(box), gtk_hseparator_new(), TRUE, TRUE, 0);
    GtkWidget* buttons = gtk_hbox_new(FALSE, 7);
    gtk_box_pack_start(GTK_BOX(box), buttons, TRUE, TRUE, 0);
    // Escape presses Exit and Return presses OK.
    state.exitButton = makeButton("Exit", accelGroup, GDK_Escape);
    state.okButton = makeButton("OK", accelGroup, GDK_Return);
    gtk_box_pack_end(GTK_BOX(buttons), state.exitButton, FALSE, FALSE, 0);
    gtk_box_pack_end(GTK_BOX(buttons), state.okButton, FALSE, FALSE, 0);
    logMessage("Creating " + ownWords(settings.dialogName) +
               formatMessage(" Select Dialog [w = %p]\n", static_cast<void*>(state.window)));
    makeList(state, scrolled);
    gtk_window_set_title(GTK_WINDOW(state.window), translated(settings.title));
    // Message boxes shown while the chooser is up are parented to this window; the pointer is
    // cleared in runChooser and closeChooser.
    messageBoxParent = state.window;
    centerWindowOnScreen(state.window);
    gtk_widget_show_all(state.window);
    gtk_window_present(GTK_WINDOW(state.window));
    connectHandlers(state);
    return true;
}

void focusFirstRow(ChooserState& state)
{
    GtkTreeIter first;
    // An empty list gets no focus and no cursor.
    if (!gtk_tree_model_get_iter_first(GTK_TREE_MODEL(state.store), &first))
        return;
    gtk_widget_grab_focus(state.treeView);
    GtkTreePath* path = gtk_tree_model_get_path(GTK_TREE_MODEL(state.store), &first);
    // Placing the cursor selects the row, and the changed handler then takes its id into
    // selectedId.
    gtk_tree_view_set_cursor(GTK_TREE_VIEW(state.treeView), path, nullptr, FALSE);
    gtk_tree_path_free(path);
}

int32_t runChooser(ChooserState& state)
{
    // Returns once the destroy handler has called gtk_main_quit.
    gtk_main();
    messageBoxParent = nullptr;
    return state.result;
}

void closeChooser(ChooserState& state)
{
    if (state.window != nullptr) {
        // The handlers are removed first so that destroying the window neither sets the result nor
        // calls gtk_main_quit while no gtk_main is running.
        g_signal_handlers_disconnect_matched(state.window, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, &state);
        gtk_widget_destroy(state.window);
        state.window = nullptr;
    }
    messageBoxParent = nullptr;
}

gint compareChooserRows(GtkTreeModel* model, GtkTreeIter* a, GtkTreeIter* b, gpointer column)
{
    const int number = GPOINTER_TO_INT(column);
    // A column number outside the model is reported, and the rows compare as equal.
    if (number < 0 || number >= gtk_tree_model_get_n_columns(model)) {
        g_critical("file %s: line %d (%s): should not be reached", __FILE__, __LINE__, G_STRFUNC);
        return 0;
    }
    // Text columns use the descending collation; every other type is read as an unsigned number.
    if (gtk_tree_model_get_column_type(model, number) == G_TYPE_STRING)
        return compareTexts(model, a, b, number);
    return compareNumbers(model, a, b, number);
}
