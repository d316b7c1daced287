// A printf format whose values are shown apart from its own words.
#pragma once

#include <cstdarg>
#include <functional>
#include <string>

// `format` with every conversion's value passed through `hideValue`: a text value as it stands,
// any other value as printf would write it. The format's own words stay as they are. Only the
// conversions the launcher's log formats use are read: flags, widths and precisions (also "*"),
// the lengths hh, h, l, ll, z, j and t, and the conversions d i u o x X c s p f e g a and %.
std::string formatWithValuesHidden(const char* format, va_list args,
                                   const std::function<std::string(const std::string&)>& hideValue);
