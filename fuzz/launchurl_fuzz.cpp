// A launch URL comes from any web page: split it and unwrap every value the launcher reads.
#include "core/launchparams.h"
#include "core/launchurlparse.h"
#include "core/versionnumber.h"
#include "fuzzsupport.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    useQuietFullLog();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string url = inputText(data, size);
    std::string copy = url;
    takeToken(copy, "://");
    afterFirst(copy, "?");
    const LaunchUrlParams parsed = parseLaunchUrlParams(url);
    LaunchParams params;
    // Below, at and without the version from which the items are unwrapped.
    for (const char* version : {"", "11.9.9", "12.0.2"}) {
        parseVersionNumber(params.versions.requiredVersion, version);
        getUrlCredentialParam(params, parsed);
        getUrlCredentialParam2(params, parsed);
        getUrlCredentialParam3(params, parsed);
        getUrlCredentialParam4(params, parsed);
    }
    decodeLauncherProxyParam(parsed);
    decodeProxyParam(parsed);
    decodeServerUriParam(parsed);
    unwrapUrlValue(url);
    return 0;
}
