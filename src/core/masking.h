// Secrets never reach the log in the clear: these helpers make the masked forms.
#pragma once

#include <string>
#include <vector>

std::string maskEachCharacter(const std::string& secret);
std::string maskApiKey(const std::string& key);
std::string maskUrlPassword(const std::string& url);
std::string maskLaunchUrl(const std::string& url);
std::string maskArgumentsLine(const std::vector<std::string>& arguments);
