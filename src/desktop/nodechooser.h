// The window of the node and node-group choosers.
#pragma once

#include <cstdint>
#include <string>

#include "desktop/chooserframe.h"

struct LaunchParams;

// What sets the two windows apart.
struct NodeChooserKind {
    const ChooserSettings& settings;
    const char* listFunction;   // "createNodeList", in the verbose line
    const char* failureLine;
    const char* exitLine;
    const char* noMatchLine;
    // The list into the chooser's records and rows; the request's result.
    int32_t (*fillRows)(LaunchParams& params, ChooserState& state);
    // Copies the record with the id into the state record; false without one.
    bool (*takeChoice)(LaunchParams& params, const std::string& id);
};

// 1 chosen, 2 left or no match, 7 no list, -1 no window.
int32_t runNodeChooser(LaunchParams& params, ChooserState& state, const NodeChooserKind& kind);
