// A downloaded runtime manifest, any bytes: loaded from its file and verified against the
// built-in key, plus the signature helpers over the same text.
#include "core/launchparams.h"
#include "fuzzsupport.h"
#include "runtime/manifest.h"
#include "runtime/signature.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    useQuietFullLog();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string path = writeScratchFile("manifest.xml", data, size);
    LaunchParams params;
    params.storage.configFolder = scratchFolder() + "/";
    RuntimeManifest manifest;
    if (manifest.load(params, path) == 0)
        manifest.verify(params);
    const std::string text = inputText(data, size);
    signedManifestText(text);
    decodeSignature(text);
    return 0;
}
