/*
 * Exports the dialog library's one entry, a table of its GTK windows with GTK set-up as the first
 * entry. The launcher calls initialise before any window, since every other entry needs the
 * display it opens.
 */
#include "desktop/dialogs.h"

#include <cstdlib>
#include <cstring>
#include <gtk/gtk.h>
#include <vector>

#include "desktop/credentialsdialog.h"
#include "desktop/gtkselectnode.h"
#include "desktop/gtkselectsession.h"
#include "desktop/messageboxwindow.h"
#include "desktop/shortcutdialog.h"

namespace {

// Returns 1 only when gtk_init_check opened a display. The count and vector that GTK may change
// are local copies, so the caller's argc and argv stay as they were.
int initialiseGtk(int argc, char** argv)
{
    // GTK may rearrange the vector it is given: it gets copies, never the real arguments.
    std::vector<char*> copies;
    for (int i = 0; i < argc; ++i)
        copies.push_back(strdup(argv[i]));
    copies.push_back(nullptr);
    int copyCount = argc;
    char** copyVector = copies.data();
    const int opened = gtk_init_check(&copyCount, &copyVector) ? 1 : 0;
    for (char* copy : copies)
        free(copy);
    return opened;
}

}  // namespace

extern "C" const DialogTable* zemDialogTable()
{
    static const DialogTable table = {
        .initialise = initialiseGtk,
        .showMessageBox = showMessageBoxWindow,
        .showAuthenticationDialog = showAuthenticationDialog,
        .askProxyCredentials = askProxyCredentialsInWindow,
        .chooseNode = chooseNode,
        .chooseNodeGroup = chooseNodeGroup,
        .chooseSuspendedSession = chooseSuspendedSession,
        .chooseSharedSession = chooseSharedSession,
        .chooseReuseSession = chooseReuseSession,
        .showCreateShortcutDialog = showCreateShortcutDialog,
    };
    return &table;
}
