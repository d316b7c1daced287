// Registers a user whom the site refused with 403, once per run, so the launch can be asked again.
#pragma once

#include <cstdint>
#include <string>

struct LaunchParams;

// The formatted JSON body: "fullName" and "email", each only when not empty.
std::string buildRegistrationBody(const std::string& fullName, const std::string& email);

// The members of a registration reply (keys in any case; the last string member of a key wins).
struct RegisteredUser {
    bool isJson = false;
    bool hasMembers = false;
    std::string login;
    std::string name;
    std::string email;
};

RegisteredUser readRegistrationReply(const char* text, size_t length);

// 1 when the site registered the user (a login of two characters or more came back); 0 in every
// other case, at once when it was already tried in this run.
int32_t autoCreateUser(LaunchParams* params);
