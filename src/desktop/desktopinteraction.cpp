#include "desktop/desktopinteraction.h"

#include "desktop/browser.h"
#include "desktop/dialogloader.h"
#include "desktop/guistate.h"

namespace {

// Each dialog entry loads the dialog library on its first call and hands the call on.
template <auto member>
struct OnDemand;

template <typename Result, typename... Arguments, Result (*Interaction::*member)(Arguments...)>
struct OnDemand<member> {
    static Result call(Arguments... arguments) { return (loadedDialogs().interaction.*member)(arguments...); }
};

}  // namespace

const Interaction& desktopInteraction()
{
    static const Interaction table = {
        .canShowDialogs = canShowDialogs,
        .showMessageBox = OnDemand<&Interaction::showMessageBox>::call,
        .showAuthenticationDialog = OnDemand<&Interaction::showAuthenticationDialog>::call,
        .askProxyCredentials = OnDemand<&Interaction::askProxyCredentials>::call,
        .askTrustQuestion = OnDemand<&Interaction::askTrustQuestion>::call,
        .selectNode = OnDemand<&Interaction::selectNode>::call,
        .selectNodeGroup = OnDemand<&Interaction::selectNodeGroup>::call,
        .selectSuspendedSession = OnDemand<&Interaction::selectSuspendedSession>::call,
        .selectSharedSession = OnDemand<&Interaction::selectSharedSession>::call,
        .selectReuseSession = OnDemand<&Interaction::selectReuseSession>::call,
        .openWebClientInBrowser = openWebClientInBrowser,
    };
    return table;
}
