#include "desktop/desktopinteraction.h"

#include <type_traits>
#include <utility>

#include "desktop/browser.h"
#include "desktop/dialogloader.h"
#include "desktop/guistate.h"

namespace {

// Each dialog entry loads the dialog library on its first call and hands the call on.
template <typename Entry>
struct OnDemand;

template <typename Result, typename... Arguments>
struct OnDemand<Result (*)(Arguments...)> {
    using Entry = Result (*)(Arguments...);

    template <Entry Interaction::*member>
    static Result call(Arguments... arguments)
    {
        return (loadedDialogs().interaction.*member)(arguments...);
    }
};

template <auto member>
constexpr auto onDemand = OnDemand<std::remove_reference_t<decltype(std::declval<Interaction>().*member)>>::
    template call<member>;

}  // namespace

const Interaction& desktopInteraction()
{
    static const Interaction table = {
        .canShowDialogs = canShowDialogs,
        .showMessageBox = onDemand<&Interaction::showMessageBox>,
        .showAuthenticationDialog = onDemand<&Interaction::showAuthenticationDialog>,
        .askProxyCredentials = onDemand<&Interaction::askProxyCredentials>,
        .askTrustQuestion = onDemand<&Interaction::askTrustQuestion>,
        .selectNode = onDemand<&Interaction::selectNode>,
        .selectNodeGroup = onDemand<&Interaction::selectNodeGroup>,
        .selectSuspendedSession = onDemand<&Interaction::selectSuspendedSession>,
        .selectSharedSession = onDemand<&Interaction::selectSharedSession>,
        .selectReuseSession = onDemand<&Interaction::selectReuseSession>,
        .openWebClientInBrowser = openWebClientInBrowser,
    };
    return table;
}
