// The window of the resume and join choosers, which differ only in their list and columns.
#pragma once

#include <cstdint>
#include <vector>

#include "core/records.h"
#include "desktop/chooserframe.h"

struct LaunchParams;
struct Selections;

struct SessionSelectState {
    ChooserState dialog;
    std::vector<SessionRecord> records;
    SessionRecord chosen;
};

struct SessionChooserKind {
    const ChooserSettings& settings;
    bool join;
    const char* listFunction;  // "createSharedList", in the verbose line
    const char* failureLine;
    const char* exitLine;
    const char* noMatchLine;
    const char* selectedName;  // "Shared Session": "... selected => %s."
    SessionRecord Selections::*target;
    void (*appendRow)(GtkListStore* store, const SessionRecord& session);
};

// 1 chosen, 2 left or no match, 7 no list, -1 no window.
int32_t runSessionChooser(LaunchParams& params, SessionSelectState& state, const SessionChooserKind& kind);

// The chosen record, or an answer of 2 after the no-match line.
int32_t takeSessionChoice(SessionSelectState& state, SessionRecord& target, const char* noMatchLine);
