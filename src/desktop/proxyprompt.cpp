/*
 * Asks for proxy credentials through the loaded dialogs where they can show, otherwise at the
 * terminal.
 */
#include "desktop/proxyprompt.h"

#include <cstdio>

#include "core/launchparams.h"
#include "core/terminalprompt.h"
#include "core/terminaltext.h"
#include "desktop/dialogloader.h"
#include "desktop/guistate.h"

namespace {

int askProxyCredentialsAtTerminal(LaunchParams& params)
{
    // When both are already set, both are cleared so the user is asked for both again; with only
    // one set, only the missing one is asked for.
    if (!params.proxy.proxyUser.empty() && !params.proxy.proxyPassword.empty()) {
        params.proxy.proxyUser.clear();
        params.proxy.proxyPassword.clear();
    }
    if (params.proxy.proxyUser.empty()) {
        params.proxy.proxyUser = promptTerminalLine(params, "Please enter Proxy Username: ", 0);
        // An empty answer gives up with 2, and the user name stays empty.
        if (params.proxy.proxyUser.empty())
            return 2;
    }
    if (params.proxy.proxyPassword.empty()) {
        params.proxy.proxyPassword = promptTerminalLine(params, "Please enter Proxy password: ", 1);
        // The newline ends the password prompt's line; then an empty password answers 2 with the
        // user name kept.
        printMessage(stdout, "\n");
        if (params.proxy.proxyPassword.empty())
            return 2;
    }
    return 1;
}

}  // namespace

int askProxyCredentials(LaunchParams& params)
{
    // canShowDialogs also checks console mode, so a console run prompts at the terminal even where
    // a display exists.
    if (!canShowDialogs(&params))
        return askProxyCredentialsAtTerminal(params);
    return loadedDialogs().askProxyCredentials(params);
}
