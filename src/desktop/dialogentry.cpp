#include "desktop/dialogs.h"

#include <cstdlib>
#include <cstring>
#include <gtk/gtk.h>
#include <vector>

#include "desktop/credentialsdialog.h"
#include "desktop/gtkselectnode.h"
#include "desktop/gtkselectsession.h"
#include "desktop/messagebox.h"
#include "desktop/shortcutdialog.h"

namespace {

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

// Yes/No in a box, or printed and answered No without one.
int askTrustInBox(LaunchParams& params, const Message& question)
{
    return showMessageBox(&params, 1, 1, 1, question);
}

}  // namespace

extern "C" const DialogTable* zemDialogTable()
{
    static const DialogTable table = {
        .initialise = initialiseGtk,
        .interaction =
            {
                .canShowDialogs = nullptr,
                .showMessageBox = showMessageBox,
                .showAuthenticationDialog = showAuthenticationDialog,
                .askProxyCredentials = askProxyCredentials,
                .askTrustQuestion = askTrustInBox,
                .selectNode = selectNode,
                .selectNodeGroup = selectNodeGroup,
                .selectSuspendedSession = selectSuspendedSession,
                .selectSharedSession = selectSharedSession,
                .selectReuseSession = selectReuseSession,
                .openWebClientInBrowser = nullptr,
            },
        .showCreateShortcutDialog = showCreateShortcutDialog,
    };
    return &table;
}
