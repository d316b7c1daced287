#include "desktop/messagebox.h"

#include "core/launchparams.h"
#include "core/log.h"
#include "core/terminaltext.h"
#include "desktop/dialogloader.h"

int showMessageBox(LaunchParams* params, int warning, int yesNo, int toStderr, const Message& message)
{
    // The text may quote the site or a launch URL, and through them a password.
    const std::string text = maskedMessageText(getLaunchParams(), message);
    if (canShowDialogs(params))
        return loadedDialogs().showMessageBox(warning, yesNo, terminalSafeText(text));
    printTerminalSafe(toStderr ? stderr : stdout, "\n" + text + "\n");
    return yesNo ? 7 : 1;
}
