/*
 * Builds outcomes by copying and amending one another: endsWithMessage starts from endsWith, and
 * withEvent adds an event to any outcome. reportOutcome then sends one outcome to the log and the
 * given sinks, skipping any sink that is empty.
 */
#include "core/outcome.h"

#include "core/log.h"

Outcome goesOn()
{
    return Outcome();
}

Outcome endsWith(int status)
{
    Outcome outcome;
    outcome.ends = true;
    outcome.status = status;
    return outcome;
}

Outcome endsWithMessage(int status, const Message& message, Severity severity, BoxRule box)
{
    Outcome outcome = endsWith(status);
    // The log and the box get the same message here; a caller may set logText apart afterwards.
    outcome.logText = message;
    outcome.message = message;
    outcome.severity = severity;
    outcome.box = box;
    return outcome;
}

Outcome withEvent(Outcome outcome, int32_t eventType, int32_t eventCode)
{
    outcome.postsEvent = true;
    outcome.eventType = eventType;
    outcome.eventCode = eventCode;
    return outcome;
}

namespace {

void logReport(const Outcome& outcome)
{
    logMessage(outcome.logText);
}

}  // namespace

void reportOutcome(LaunchParams& params, const Outcome& outcome, const OutcomeSinks& sinks)
{
    if (!outcome.logAfterBox)
        logReport(outcome);
    // With or without logAfterBox, the event is posted before the box is shown.
    if (outcome.postsEvent && sinks.postEvent)
        sinks.postEvent(params, outcome.eventType, outcome.eventCode);
    if (outcome.box == BoxRule::kAlways && sinks.showBox)
        sinks.showBox(&params, outcome.severity == Severity::kWarning ? 1 : 0, 0, 1, outcome.message);
    if (outcome.logAfterBox)
        logReport(outcome);
}
