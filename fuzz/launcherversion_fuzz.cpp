// The site's launcher-version reply, any bytes: a body accepted as a version must read as that
// very version, part for part, never a wrapped or cut one.
#include "core/texthelpers.h"
#include "core/versionnumber.h"
#include "fuzzsupport.h"
#include "runtime/launcherversion.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string version = readVersionReply(inputText(data, size));
    if (version.empty())
        return 0;
    const VersionNumber read = versionFrom(version.c_str());
    if (read.text.empty() || versionFrom(read.text.c_str()).text != read.text)
        abort();
    const std::vector<std::string> parts = split(version, ".");
    for (size_t i = 0; i < parts.size(); ++i) {
        if (std::strtoull(parts[i].c_str(), nullptr, 10) != read.parts[i])
            abort();
    }
    return 0;
}
