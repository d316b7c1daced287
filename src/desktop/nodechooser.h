// The run of the node and node-group choosers: events, storage check, print mode or dialog.
#pragma once

#include <cstdint>
#include <string>

#include "core/outcome.h"
#include "desktop/chooserframe.h"

struct LaunchParams;

// What sets the two choosers apart.
struct NodeChooserKind {
    const ChooserSettings& settings;
    bool group;
    const char* listFunction;   // "createNodeList", in the verbose line
    const char* failureLine;
    const char* exitLine;
    const char* noMatchLine;
    const char* selectedName;   // "Node", "NodeGroup": "... selected => %s."
    // The list in print mode; the request's result.
    int32_t (*printList)(LaunchParams& params);
    // The list into the chooser's records and rows; the request's result.
    int32_t (*fillRows)(LaunchParams& params, ChooserState& state);
    // Copies the record with the id into the state record; false without one.
    bool (*takeChoice)(LaunchParams& params, const std::string& id);
    const std::string& (*chosenId)(const LaunchParams& params);
};

// `fromRequest` is 1 when the launch-parameter request asks, 0 when the executor does (then
// `end`, when given, ends the run if the storage folders cannot be made).
// 1 chosen (or printed), 2 left or no match, 3 printing failed, 7 no list, -1 no state, window
// or storage folders.
int32_t runNodeChooser(LaunchParams* params, uint16_t fromRequest, ChooserState& state, const NodeChooserKind& kind,
                       Outcome* end);
