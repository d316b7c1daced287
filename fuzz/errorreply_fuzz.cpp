// A site's error reply, any bytes.
#include <cjson/cJSON.h>

#include "fuzzsupport.h"
#include "server/errorreply.h"

// Parses any bytes as JSON and, only when that succeeds, reads an error code and message from the
// parse's first child, then asks whether they mean profile access was denied.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    cJSON* parsed = cJSON_ParseWithLength(reinterpret_cast<const char*>(data), size);
    if (parsed != nullptr) {
        std::string message;
        const int32_t code = readErrorReply(parsed->child, message);
        isProfileAccessDenied(code, message);
    }
    cJSON_Delete(parsed);
    return 0;
}
