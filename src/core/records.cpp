/*
 * Fills the display texts of session records from their stored numbers and node name;
 * assignSessionRecord copies a record and then calls deriveSessionTexts on the copy.
 */
#include "core/records.h"

#include "core/texthelpers.h"

const char* sessionStatusName(int64_t status)
{
    switch (status) {
    case 0: return "Launching";
    case 1: return "Started";
    case 2:
    case 4: return "Active";
    case 3: return "Suspended";
    default: return "Unknown";
    }
}

std::string sessionNodeText(const std::string& node, int64_t display)
{
    std::string text;
    // An empty node shows as "-", so node "" with display 5 gives "-  (:5)".
    formatString(text, "%s  (:%ld)", node.empty() ? "-" : node.c_str(), static_cast<long>(display));
    return text;
}

void assignSessionRecord(SessionRecord& target, const SessionRecord* source)
{
    // Without a source the texts stay empty rather than reading "Unknown", since no texts are
    // derived.
    target = source != nullptr ? *source : SessionRecord();
    if (source != nullptr)
        deriveSessionTexts(target);
}

void deriveSessionTexts(SessionRecord& record)
{
    record.nodeText = sessionNodeText(record.node, record.display);
    formatString(record.sharingText, "%ld", static_cast<long>(record.sharingState));
    record.statusText = sessionStatusName(record.status);
}
