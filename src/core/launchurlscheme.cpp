/*
 * Recognises launch URLs by a case-insensitive scheme prefix; the secure scheme counts as a launch
 * URL as well.
 */
#include "core/launchurlscheme.h"

#include "core/texthelpers.h"

bool isLaunchUrl(const std::string& text)
{
    return startsWithNoCase(text, "zem12://") || isSecureLaunchUrl(text);
}

bool isSecureLaunchUrl(const std::string& text)
{
    return startsWithNoCase(text, "zemsr12://");
}
