// A Firefox profile's handlers.json and mimeTypes.rdf, any bytes (each run writes the input as
// both). A file that the merge accepts stays valid and holds the scheme once: merging again
// changes nothing.
#include <cjson/cJSON.h>
#include <cstring>
#include <tinyxml2.h>

#include "desktop/firefoxhandlers.h"
#include "fuzzsupport.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    useQuietFullLog();
    return 0;
}

namespace {

std::string readScratch(const std::string& path)
{
    std::string text;
    FILE* file = fopen(path.c_str(), "rb");
    if (file == nullptr)
        return text;
    char buffer[4096];
    for (size_t got; (got = fread(buffer, 1, sizeof buffer, file)) > 0;)
        text.append(buffer, got);
    fclose(file);
    return text;
}

// The members named `name`; Firefox takes the last of them.
int countMembers(const cJSON* object, const char* name, const cJSON** last)
{
    int count = 0;
    const cJSON* member = nullptr;
    cJSON_ArrayForEach(member, object)
    {
        if (member->string != nullptr && strcmp(member->string, name) == 0) {
            ++count;
            *last = member;
        }
    }
    return count;
}

void checkHandlersJson(const uint8_t* data, size_t size)
{
    const std::string path = writeScratchFile("handlers.json", data, size);
    if (registerSchemeInHandlersJson(path) != 1)
        return;
    const std::string merged = readScratch(path);
    cJSON* root = cJSON_ParseWithLength(merged.data(), merged.size());
    const cJSON* schemes = nullptr;
    const cJSON* handler = nullptr;
    if (!cJSON_IsObject(root) || countMembers(root, "schemes", &schemes) == 0 || !cJSON_IsObject(schemes) ||
        countMembers(schemes, "zem12", &handler) == 0)
        abort();
    const int handlers = countMembers(schemes, "zem12", &handler);
    cJSON_Delete(root);
    if (registerSchemeInHandlersJson(path) != 1 || readScratch(path) != merged)
        abort();
    // The scheme went in once; a file that held it already was left as it was.
    const std::string input = inputText(data, size);
    if (handlers != 1 && merged != input)
        abort();
}

void checkMimeTypesRdf(const uint8_t* data, size_t size)
{
    const std::string path = writeScratchFile("mimeTypes.rdf", data, size);
    tinyxml2::XMLDocument input;
    const tinyxml2::XMLError loaded = input.LoadFile(path.c_str());
    if (registerSchemeInMimeTypesRdf(kSchemeRdfTemplate, path) != 0)
        abort();
    const std::string merged = readScratch(path);
    if (loaded != tinyxml2::XML_SUCCESS && loaded != tinyxml2::XML_ERROR_EMPTY_DOCUMENT) {
        if (merged != inputText(data, size))  // a file that is no XML is left alone
            abort();
        return;
    }
    tinyxml2::XMLDocument output;
    if (output.Parse(merged.data(), merged.size()) != tinyxml2::XML_SUCCESS)
        abort();
    if (registerSchemeInMimeTypesRdf(kSchemeRdfTemplate, path) != 0 || readScratch(path) != merged)
        abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    checkHandlersJson(data, size);
    checkMimeTypesRdf(data, size);
    return 0;
}
