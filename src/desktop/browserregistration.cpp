#include "desktop/browserregistration.h"

#include <string>
#include <vector>

#include "core/log.h"
#include "core/process.h"
#include "desktop/firefoxhandlers.h"
#include "desktop/firefoxprofiles.h"

namespace {

void registerInProfile(const BrowserProfile& profile)
{
    logPrintf("Acting on profile %s (%s).\n", profile.profileName.c_str(), profile.profileFolder.c_str());
    // A running Firefox writes its own copies back when it ends, over ours.
    if (browserProfileInUse(profile)) {
        logPrintf("Profile %s is in use by a running Firefox; skipped.\n", profile.profileName.c_str());
        return;
    }
    if (registerSchemeInMimeTypesRdf(kSchemeRdfTemplate, profile.mimeTypesPath) < 0 && profile.isDefault)
        logPrintf("This is the default (last) profile used. Launcher may not function properly for this User.\n");
    if (registerSchemeInHandlersJson(profile.handlersPath) == 0)
        logPrintf("Fail to register zem12 scheme in Mozilla/Firefox handlers.json for profile %s.\n",
                  profile.profileName.c_str());
}

int registerWithDesktop(const char* mimeType)
{
    std::string output;
    const int status = runProgram({"gio", "mime", mimeType, "zemlauncher12.desktop"}, &output);
    logPrintf("gio mime %s zemlauncher12.desktop: status %d\n%s", mimeType, status, output.c_str());
    return status;
}

}  // namespace

int registerBrowserSchemes()
{
    std::vector<BrowserProfile> profiles;
    if (getBrowserProfiles(profiles) == 0) {
        logPrintf("Fail to register Mozilla/Firefox mime type.\n");
        logPrintf("Fail to locate Mozilla/Firefox handlers.json. No zem12 Scheme registration available\n.");
    }
    for (const BrowserProfile& profile : profiles)
        registerInProfile(profile);
    const int first = registerWithDesktop("x-scheme-handler/zem12");
    const int second = registerWithDesktop("x-scheme-handler/zemsr12");
    return first != 0 || second != 0 ? 1 : 0;
}
