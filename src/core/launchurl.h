// The launch URL ("zem12://", "zemsr12://") as launcher state.
#pragma once

#include <string>

struct LaunchParams;

// 1 when the text is accepted as a launch URL, else 0.
int initFromLaunchUrl(LaunchParams& params, const std::string& url);
