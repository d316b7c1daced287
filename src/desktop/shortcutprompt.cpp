/*
 * Gathers what the create-shortcut action needs and then writes the shortcut. In console mode the
 * profile id, destination and server URL come from the stored parameters or are asked for at the
 * terminal; otherwise the dialog collects them. A missing or refused value ends the action with
 * status 3 after it is logged and printed. Only an answer of 1 from either path goes on to
 * writeShortcut, whose result becomes the exit status.
 */
#include "desktop/shortcutprompt.h"

#include <cstdio>
#include <cstring>

#include "core/launchparams.h"
#include "core/launchurl.h"
#include "core/log.h"
#include "core/terminalprompt.h"
#include "core/terminaltext.h"
#include "core/texthelpers.h"
#include "core/urlparts.h"
#include "desktop/dialogloader.h"
#include "desktop/guistate.h"
#include "desktop/messagebox.h"
#include "desktop/shortcutfile.h"
#include "desktop/shortcutformat.h"

namespace {

// Logs the text and prints it to standard error, then gives 3, the status that marks an already
// reported failure.
int failAtTerminal(const Message& text)
{
    logMessage(text);
    printMessage(stderr, text);
    return 3;
}

// "~", "." and a path ending in "/" name a folder: an extension appended to them names no file.
bool namesFolder(const std::string& destination)
{
    // The callers pass only a non-empty destination, as back() on an empty string is undefined.
    // Without this check "~" would become "~.desktop".
    return destination == "~" || destination == "." || destination.back() == '/';
}

}  // namespace

const char* checkShortcutServerUrl(std::string& url, std::string& scheme, std::string& host, std::string& port,
                                   bool hostFirst)
{
    trimLeft(url);
    trimRight(url);
    const UrlParts parts = parseUrlParts(url);
    scheme = narrow(parts.scheme);
    host = narrow(parts.host);
    port = narrow(parts.port);
    defaultServerPort(scheme, port);
    // When both scheme and host are empty, hostFirst picks the refusal: true gives the hostname
    // text, and false falls through to the protocol text. A scheme with no host gets the hostname
    // text either way.
    if (host.empty() && (hostFirst || !scheme.empty()))
        return "Server URL is missing hostname.";
    // Only a web address can be the server of a launch; another scheme is refused like none.
    if (compareNoCase(scheme.c_str(), "http") != 0 && compareNoCase(scheme.c_str(), "https") != 0)
        return "Server URL is missing http:// or https:// protocol.";
    return host.empty() ? "Server URL is missing hostname." : nullptr;
}

int createShortcutFromCommandLine(LaunchParams& params)
{
    if (params.selections.profileId.empty()) {
        params.selections.profileId = promptTerminalLine(params, "Please enter ProfileId: ", 0);
        if (params.selections.profileId.empty())
            return failAtTerminal("Missing profileid cannot create shortcut.\n");
    }
    std::string destination = params.storage.shortcutDestination;
    if (destination.empty()) {
        destination = promptTerminalLine(params, "Please enter full path to Shortcut: ", 0);
        if (destination.empty())
            return failAtTerminal("Missing Shortcut location cannot create shortcut.\n");
    }
    if (namesFolder(destination))
        return failAtTerminal("Shortcut location cannot be a folder name.\n");
    // The extension follows the shortcut form and is added only when missing, compared without
    // case: "/home/u/app" becomes "/home/u/app.desktop", while "app.DESKTOP" stays as it is.
    const char* extension = params.storage.shortcutScript ? ".sh" : ".desktop";
    if (!hasExtension(destination, extension))
        destination += extension;
    // The completed path is stored back, so writeShortcut writes to the name with the extension.
    params.storage.shortcutDestination = destination;
    std::string url = params.site.serverUrl;
    if (url.empty()) {
        url = promptTerminalLine(params, "Please enter Server URL: ", 0);
        if (url.empty())
            return failAtTerminal("Missing Shortcut Server url cannot create shortcut.\n");
    }
    std::string scheme;
    std::string host;
    std::string port;
    // The check trims url in place, so setServerUrl stores the trimmed text with the parsed parts.
    // The refusal has no line end, so one is added for the terminal.
    if (const char* refusal = checkShortcutServerUrl(url, scheme, host, port, false))
        return failAtTerminal(ownWords(refusal) + "\n");
    setServerUrl(params, url, scheme, host, port);
    return 1;
}

int runCreateShortcutAction(LaunchParams& params)
{
    // Console mode asks at the terminal. Without a display the dialog cannot open, so the action
    // fails and names the options that avoid the dialog.
    if (params.flags.consoleMode) {
        const int answer = createShortcutFromCommandLine(params);
        if (answer != 1)
            return answer;
    } else if (!guiAvailable) {
        return failAtTerminal("The create-shortcut dialog cannot be shown: no display could be opened with GTK. "
                              "Give the shortcut's path with -destination and -nogui in place of -gui to create it "
                              "without a dialog.\n");
    } else {
        const int answer = loadedDialogs().showCreateShortcutDialog(params);
        if (answer != 1)
            return answer;
    }
    // Every answer but 0 is a shortcut not written (1 is EPERM).
    return writeShortcut(params);
}
