// The run's secrets made more than the masking search may hold, for the life of one object:
// every text may then be a secret, and the log hides each value alone.
#pragma once

#include <string>

#include "core/launchparams.h"
#include "core/masking.h"

class SecretsPastBounds {
public:
    // 60 cookies of 2000 characters, as a launch URL may bring them, and `lastCookie` after them.
    explicit SecretsPastBounds(const std::string& lastCookie = "")
        : savedCookies(getLaunchParams().credentials.credentialItem3)
    {
        std::string cookies;
        for (size_t i = 0; i < 60; ++i)
            cookies += "c" + std::to_string(i) + "=" + std::to_string(i * 7919) + std::string(2000, 'v') + "; ";
        getLaunchParams().credentials.credentialItem3 = cookies + "last=" + lastCookie;
    }
    ~SecretsPastBounds() { getLaunchParams().credentials.credentialItem3 = savedCookies; }
    SecretsPastBounds(const SecretsPastBounds&) = delete;
    SecretsPastBounds& operator=(const SecretsPastBounds&) = delete;

private:
    std::string savedCookies;
};
