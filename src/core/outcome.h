// What a step of a run comes to: the run goes on, or it ends with a status and a report that
// is given once, where the run ends: the message logged, an event posted, a box shown.
#pragma once

#include <cstdint>
#include <functional>

#include "core/message.h"

struct LaunchParams;

enum class Severity { kError, kWarning };

// Where no box can show (console mode, no display) the box's text goes to standard error.
enum class BoxRule { kNone, kAlways };

struct [[nodiscard]] Outcome {
    bool ends = false;
    int status = 0;
    // Logged as it stands; the box shows `message`.
    Message logText;
    Message message;
    Severity severity = Severity::kError;
    BoxRule box = BoxRule::kNone;
    // A refused signed manifest is shown first and logged after.
    bool logAfterBox = false;
    bool postsEvent = false;
    int32_t eventType = 0;
    int32_t eventCode = 0;
};

// The run goes on.
Outcome goesOn();
// The run ends with `status` and nothing more to report.
Outcome endsWith(int status);
// The run ends with `status`: `message` is logged, then shown by `box` with `severity`.
Outcome endsWithMessage(int status, const Message& message, Severity severity, BoxRule box);
// The same outcome, with the event of the given type and code posted after the log.
Outcome withEvent(Outcome outcome, int32_t eventType, int32_t eventCode);

// Where a report goes: the site's events and the message box.
struct OutcomeSinks {
    std::function<void(LaunchParams&, int32_t eventType, int32_t eventCode)> postEvent;
    std::function<int(LaunchParams*, int warning, int yesNo, int toStderr, const Message& text)> showBox;
};

// Logs, posts and shows what `outcome` holds, in that order (the log after the box where the
// outcome says so).
void reportOutcome(LaunchParams& params, const Outcome& outcome, const OutcomeSinks& sinks);
