// The decision whether a newer cached launcher takes the run over.
#pragma once

#include <string>

struct LaunchParams;

// Returns 1 when the run goes on in this process; otherwise 0 with the run's exit status.
// `argv` holds the run's arguments after start-up took out "--" and the verbose switch.
int decideSelfUpdate(LaunchParams& params, int argc, char** argv, int& status);

// The version behind the marker "ZEM_VERSION_IDENT=" in the program file; empty when the file
// cannot be read or holds no marker.
std::string readVersionMarker(const std::string& programPath);

// The version text of a marker's value: cut at its first "-", or else at its first blank.
std::string versionOfMarkerValue(const std::string& value);
