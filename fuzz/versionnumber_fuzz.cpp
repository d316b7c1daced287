// Version numbers from any text: parsed, rewritten and ordered without fault.
#include "core/versionnumber.h"
#include "fuzzsupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::vector<std::string> texts = splitAtNul(inputText(data, size));
    const VersionNumber first = versionFrom(texts.front().c_str());
    const VersionNumber second = versionFrom(texts.back().c_str());
    // The order is strict: never both ways, never a version below itself.
    if ((first < second && second < first) || first < first)
        abort();
    VersionNumber rewritten = first;
    rewritten.updateText();
    return 0;
}
