#include "desktop/desktopinteraction.h"

#include "desktop/browser.h"
#include "desktop/credentialsdialog.h"
#include "desktop/gtkselectnode.h"
#include "desktop/gtkselectsession.h"
#include "desktop/messagebox.h"

namespace {

// Yes/No in a box, or printed and answered No without one.
int askTrustInBox(LaunchParams& params, const std::string& question)
{
    return showMessageBox(&params, 1, 1, 1, question);
}

}  // namespace

const Interaction& desktopInteraction()
{
    static const Interaction table = {
        .canShowDialogs = canShowDialogs,
        .showMessageBox = showMessageBox,
        .showAuthenticationDialog = showAuthenticationDialog,
        .askProxyCredentials = askProxyCredentials,
        .askTrustQuestion = askTrustInBox,
        .selectNode = selectNode,
        .selectNodeGroup = selectNodeGroup,
        .selectSuspendedSession = selectSuspendedSession,
        .selectSharedSession = selectSharedSession,
        .selectReuseSession = selectReuseSession,
        .openWebClientInBrowser = openWebClientInBrowser,
    };
    return table;
}
