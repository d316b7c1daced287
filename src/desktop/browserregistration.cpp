/*
 * Registers the zem12 launch scheme in every Firefox profile found, writing to each profile's
 * mimeTypes.rdf and handlers.json, and then asks gio to make the launcher's desktop entry the
 * handler for zem12 and zemsr12 links. Each profile's outcome is printed for the user, but only
 * the two gio results decide the return value. When either gio call fails, a hint about where the
 * desktop looks for the entry is printed to standard error.
 */
#include "desktop/browserregistration.h"

#include <cstdio>
#include <string>
#include <vector>

#include "core/log.h"
#include "core/process.h"
#include "core/terminaltext.h"
#include "core/texthelpers.h"
#include "desktop/firefoxhandlers.h"
#include "desktop/firefoxprofiles.h"

namespace {

const char kDesktopEntry[] = "zemlauncher12.desktop";

// What registration did with one profile, in the words printed for the user.
const char* registerInProfile(const BrowserProfile& profile)
{
    // The checks run in a fixed order: profile in use, then mimeTypes.rdf, then handlers.json. A
    // kNotRegularFile result from either file ends the profile at once.
    logPrintf("Acting on profile %s (%s).\n", profile.profileName.c_str(), profile.profileFolder.c_str());
    // A running Firefox writes its own copies back when it ends, over ours.
    if (browserProfileInUse(profile)) {
        logPrintf("Profile %s is in use by a running Firefox; skipped.\n", profile.profileName.c_str());
        return "skipped: a running Firefox holds it; close Firefox and register again";
    }
    const int rdf = registerSchemeInMimeTypesRdf(kSchemeRdfTemplate, profile.mimeTypesPath);
    if (rdf == kNotRegularFile)
        return "skipped: mimeTypes.rdf is not a regular file";
    // A negative result other than kNotRegularFile only marks the rdf as unsaved. The code still
    // goes on to handlers.json, so a profile can end up half registered.
    const bool rdfSaved = rdf >= 0;
    if (!rdfSaved && profile.isDefault)
        logPrintf("This is the default (last) profile used. Launcher may not function properly for this User.\n");
    const int handlers = registerSchemeInHandlersJson(profile.handlersPath);
    if (handlers == kNotRegularFile)
        return "skipped: handlers.json is not a regular file";
    // A result of 0 from the handlers.json step is its failure; the rdf outcome no longer matters
    // then.
    if (handlers == 0) {
        logPrintf("Fail to register zem12 scheme in Mozilla/Firefox handlers.json for profile %s.\n",
                  profile.profileName.c_str());
        return "skipped: its handlers.json cannot be read, has no list of schemes or cannot be written (the log says "
               "which)";
    }
    return rdfSaved ? "updated" : "updated handlers.json, but its mimeTypes.rdf could not be written";
}

// The last line of a program's output, without its line end.
std::string lastLine(std::string output)
{
    // Trailing space and line ends are trimmed first so the last line is not empty. For example,
    // "a\nb\n" gives "b".
    trimRight(output);
    const size_t start = output.rfind('\n');
    return start == std::string::npos ? output : output.substr(start + 1);
}

int registerWithDesktop(const char* scheme)
{
    const std::string mimeType = std::string("x-scheme-handler/") + scheme;
    std::string output;
    // gio is given the mime type and the desktop entry's file name as separate arguments, and its
    // output is captured for the log and the reason.
    const int status = runProgram({"gio", "mime", mimeType, kDesktopEntry}, &output);
    logMessage("gio mime x-scheme-handler/" + ownWords(scheme) + " " + ownWords(kDesktopEntry) +
               formatMessage(": status %d\n%s", status, output.c_str()));
    const Message registration = ownWords(kDesktopEntry) + " for " + ownWords(scheme) + ":// links";
    if (status == 0) {
        printMessage(stdout, "Registered " + registration + ".\n");
        return 0;
    }
    // A status of 127 is reported as gio not having run. Any other failure quotes the last line of
    // gio's output as the reason.
    const Message reason = status == 127 ? Message("gio could not be run") : quotedValue(lastLine(output));
    printMessage(stderr, "Could not register " + registration + formatMessage(" (gio mime status %d): ", status) +
                             reason + "\n");
    return status;
}

}  // namespace

int registerBrowserSchemes()
{
    std::vector<BrowserProfile> profiles;
    // Finding no profile is only reported. The loop below then does nothing, and desktop
    // registration still runs.
    if (getBrowserProfiles(profiles) == 0) {
        logPrintf("Fail to register Mozilla/Firefox mime type.\n");
        logPrintf("Fail to locate Mozilla/Firefox handlers.json. No zem12 Scheme registration available\n.");
        printMessage(stdout, "No Firefox profile found.\n");
    }
    for (const BrowserProfile& profile : profiles) {
        const char* done = registerInProfile(profile);
        printMessage(stdout, formatMessage("Firefox profile %s (%s): ", profile.profileName.c_str(),
                                           profile.profileFolder.c_str()) +
                                 ownWords(done) + ".\n");
    }
    // Both schemes are registered before either result is checked, so a failure of the first does
    // not skip the second.
    const int first = registerWithDesktop("zem12");
    const int second = registerWithDesktop("zemsr12");
    if (first == 0 && second == 0)
        return 0;
    // Printed only when at least one gio call failed.
    printMessage(stderr, "The desktop finds " + ownWords(kDesktopEntry) +
                             " only in the applications folder of XDG_DATA_HOME or of a folder of XDG_DATA_DIRS: "
                             "install the launcher into such a prefix (for example ~/.local or /usr/local), or add "
                             "the prefix's share folder to XDG_DATA_DIRS.\n");
    return 1;
}
