/*
 * Checks the chooser's row sorting and record helpers. sortedBy fills a two-column GTK list store,
 * installs compareChooserRows for both columns and reads back the order. The other tests check id
 * lookup with ASCII case folding and the texts that assignSessionRecord derives.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/records.h"
#include "desktop/chooserframe.h"

namespace {

// The first column of the rows after GTK sorted the store ascending by `column`.
std::vector<std::string> sortedBy(int column, const std::vector<std::pair<const char*, guint>>& rows)
{
    // Column 0 holds text (null allowed), column 1 an unsigned number.
    GtkListStore* store = gtk_list_store_new(2, G_TYPE_STRING, G_TYPE_UINT);
    for (const auto& [text, number] : rows) {
        GtkTreeIter row;
        gtk_list_store_append(store, &row);
        gtk_list_store_set(store, &row, 0, text, 1, number, -1);
    }
    for (int k = 0; k < 2; ++k)
        gtk_tree_sortable_set_sort_func(GTK_TREE_SORTABLE(store), k, compareChooserRows, GINT_TO_POINTER(k), nullptr);
    gtk_tree_sortable_set_sort_column_id(GTK_TREE_SORTABLE(store), column, GTK_SORT_ASCENDING);
    std::vector<std::string> order;
    GtkTreeIter row;
    for (gboolean more = gtk_tree_model_get_iter_first(GTK_TREE_MODEL(store), &row); more;
         more = gtk_tree_model_iter_next(GTK_TREE_MODEL(store), &row)) {
        gchar* text = nullptr;
        gtk_tree_model_get(GTK_TREE_MODEL(store), &row, 0, &text, -1);
        // A null text shows as "(none)"; g_free accepts null.
        order.push_back(text != nullptr ? text : "(none)");
        g_free(text);
    }
    // The store is unreferenced once its order has been copied out.
    g_object_unref(store);
    return order;
}

}  // namespace

TEST(ChooserFrame, TextsSortFromTheGreatestDownNumbersAsNumbers)
{
    const std::vector<std::pair<const char*, guint>> rows = {{"beta", 10}, {nullptr, 9}, {"gamma", 100}, {"alpha", 9}};
    // Ascending by text puts the null text first and then the texts from greatest down: gamma,
    // beta, alpha.
    EXPECT_EQ(sortedBy(0, rows), (std::vector<std::string>{"(none)", "gamma", "beta", "alpha"}));
    const std::vector<std::string> byNumber = sortedBy(1, rows);
    // Numbers compare as numbers: 10 and 100 sort last, in that order.
    EXPECT_EQ(byNumber[2], "beta");
    EXPECT_EQ(byNumber[3], "gamma");
}

TEST(ChooserFrame, RecordsMatchTheIdWithAsciiCaseFolded)
{
    std::vector<NodeGroupRecord> groups(3);
    groups[0].id = "g-a";
    groups[1].id = "G-Ä";
    groups[2].id = "G-A";
    // "G-a" folds to "g-a", so the first record matches; "g-ä" does not reach "G-Ä" because only
    // ASCII letters fold.
    EXPECT_EQ(findRecordById(groups, "G-a"), &groups[0]);
    EXPECT_EQ(findRecordById(groups, "g-ä"), nullptr);  // only ASCII letters fold
    EXPECT_EQ(findRecordById(groups, ""), nullptr);
}

TEST(ChooserFrame, SessionRecordAssignmentDerivesItsTexts)
{
    SessionRecord source;
    source.id = "s";
    source.node = "n";
    source.display = 12;
    source.status = 4;
    source.sharingState = 1;
    source.statusText = "stale";
    SessionRecord target;
    assignSessionRecord(target, &source);
    // The node text joins node and display: "n" and 12 give "n  (:12)"; status 4 reads "Active"
    // whatever statusText held.
    EXPECT_EQ(target.nodeText, "n  (:12)");
    EXPECT_EQ(target.statusText, "Active");
    EXPECT_EQ(target.sharingText, "1");
    // A null source resets the record to empty values.
    assignSessionRecord(target, nullptr);
    EXPECT_EQ(target.id, "");
    EXPECT_EQ(target.display, 0);
}
