// The auto-registration reply, any bytes; and the request body, which must carry the full name
// and e-mail (cut from the input at its first NUL) back unchanged.
#include <cjson/cJSON.h>
#include <cstring>

#include "fuzzsupport.h"
#include "server/autoregistration.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    useQuietFullLog();
    return 0;
}

namespace {

// The member as the site reads it: absent when the launcher left it out for being empty.
bool carries(const cJSON* body, const char* name, const std::string& value)
{
    const cJSON* member = cJSON_GetObjectItemCaseSensitive(body, name);
    if (value.empty())
        return member == nullptr;
    return cJSON_IsString(member) && member->valuestring == value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    readRegistrationReply(reinterpret_cast<const char*>(data), size);

    const std::vector<std::string> fields = splitAtNul(inputText(data, size));
    const std::string& fullName = fields.front();
    const std::string email = fields.size() > 1 ? fields[1] : std::string();
    const std::string body = buildRegistrationBody(fullName, email);
    cJSON* parsed = cJSON_ParseWithLength(body.data(), body.size());
    if (parsed == nullptr || !carries(parsed, "fullName", fullName) || !carries(parsed, "email", email))
        abort();
    cJSON_Delete(parsed);
    return 0;
}
