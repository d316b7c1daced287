#include "desktop/desktopinteraction.h"

#include "desktop/browser.h"
#include "desktop/choosers.h"
#include "desktop/dialogloader.h"
#include "desktop/messagebox.h"
#include "desktop/proxyprompt.h"

namespace {

// Without a dialog the dispatcher asks at the terminal itself: here the dialog counts as cancelled.
int showAuthenticationDialog(LaunchParams& params)
{
    return canShowDialogs(&params) ? loadedDialogs().showAuthenticationDialog(params) : 2;
}

// Yes/No in a box, or printed and answered No without one.
int askTrustInBox(LaunchParams& params, const Message& question)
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
