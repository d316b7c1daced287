// Telling a launch URL from other arguments by its scheme.
#pragma once

#include <string>

// "zem12://" or "zemsr12://", in any case.
bool isLaunchUrl(const std::string& text);
// "zemsr12://", in any case.
bool isSecureLaunchUrl(const std::string& text);
