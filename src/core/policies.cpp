/*
 * Reads single values from the "launcher policies" section of a policies file. The first candidate
 * path that opens is remembered for the whole process. Until one is found, each lookup probes all
 * candidates again. Every lookup parses the remembered file into a fresh object, so a change to
 * its contents shows at the next lookup.
 */
#include "core/policies.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>

#define SI_NO_CONVERSION
#include <SimpleIni.h>

#include "core/log.h"

const char* const kPolicyFilePaths[2] = {
    "/etc/opt/plenwick/zem/zemlauncher/global.options",
    "/etc/opt/nimbrel/zemlauncher/global.options",
};

namespace {

const char kSection[] = "launcher policies";

std::string& rememberedPolicyPath()
{
    static std::string path;
    return path;
}

void probePolicyFile()
{
    std::string& remembered = rememberedPolicyPath();
    for (const char* candidate : kPolicyFilePaths) {
        FILE* file = fopen(candidate, "r");
        if (file != nullptr) {
            fclose(file);
            remembered = candidate;
            return;
        }
        // errno still holds the reason fopen failed for this candidate.
        logDebug("DEBUG: Global options cannot be opened - %s - %d\n", candidate, errno);
    }
}

// 0 parsed, 1 the parse failed, 2 no policies file.
int loadGlobalOptions(CSimpleIniCaseA& ini)
{
    // A file that appears after an earlier failed probe is found on a later lookup.
    if (rememberedPolicyPath().empty())
        probePolicyFile();
    if (rememberedPolicyPath().empty())
        return 2;
    try {
        // A file that vanished after it was found reads as one without sections.
        ini.LoadFile(rememberedPolicyPath().c_str());
    } catch (const std::exception& error) {
        logDebug("DEBUG: Global options parse exception %s\n", error.what());
        // A file that cannot be parsed makes each lookup report nothing found.
        return 1;
    }
    return 0;
}

std::optional<std::string> lookupPolicy(const char* key)
{
    CSimpleIniCaseA ini(false, true);  // multi-key: a key written twice keeps its first value
    if (loadGlobalOptions(ini) != 0)
        return std::nullopt;
    const char* value = ini.GetValue(kSection, key, nullptr);
    if (value == nullptr)
        return std::nullopt;
    return std::string(value);
}

}  // namespace

int getPolicyString(const char* key, std::string& value)
{
    // The length is returned, so 0 means either no key or an empty value.
    value = lookupPolicy(key).value_or("");
    return static_cast<int>(value.size());
}

int getPolicyInt(const char* key, int defaultValue)
{
    const std::optional<std::string> found = lookupPolicy(key);
    if (!found)
        return defaultValue;
    // Digits are read until the first other character: "12abc" gives 12, and text without leading
    // digits gives 0 rather than defaultValue.
    return static_cast<int>(std::strtol(found->c_str(), nullptr, 10));
}
