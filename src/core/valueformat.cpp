#include "core/valueformat.h"

#include <cstdint>
#include <cstdio>
#include <cstddef>
#include <cstring>

namespace {

// The value of one conversion as printf writes it by default, read from `args` by its length
// and kind.
std::string valueText(const std::string& length, char conversion, va_list& args)
{
    char written[64] = "";
    if (conversion == 's') {
        const char* text = va_arg(args, const char*);
        return text == nullptr ? "(null)" : text;
    }
    if (conversion == 'c') {
        return std::string(1, static_cast<char>(va_arg(args, int)));
    }
    if (conversion == 'p') {
        std::snprintf(written, sizeof written, "%p", va_arg(args, void*));
        return written;
    }
    if (std::strchr("feEgGaA", conversion) != nullptr) {
        const long double value = length == "L" ? va_arg(args, long double) : va_arg(args, double);
        std::snprintf(written, sizeof written, "%Lg", value);
        return written;
    }
    const bool isSigned = conversion == 'd' || conversion == 'i';
    intmax_t value = 0;
    if (length == "l")
        value = isSigned ? va_arg(args, long) : static_cast<intmax_t>(va_arg(args, unsigned long));
    else if (length == "ll")
        value = isSigned ? va_arg(args, long long) : static_cast<intmax_t>(va_arg(args, unsigned long long));
    else if (length == "z")
        value = static_cast<intmax_t>(va_arg(args, size_t));
    else if (length == "j")
        value = va_arg(args, intmax_t);
    else if (length == "t")
        value = va_arg(args, std::ptrdiff_t);
    else
        value = isSigned ? va_arg(args, int) : static_cast<intmax_t>(va_arg(args, unsigned));
    std::snprintf(written, sizeof written, isSigned ? "%jd" : "%ju", value);
    return written;
}

}  // namespace

std::string formatWithValuesHidden(const char* format, va_list args,
                                   const std::function<std::string(const std::string&)>& hideValue)
{
    va_list reading;
    va_copy(reading, args);
    std::string text;
    for (const char* at = format; *at != '\0'; ++at) {
        if (*at != '%') {
            text += *at;
            continue;
        }
        ++at;
        if (*at == '%') {
            text += '%';
            continue;
        }
        // Flags, width and precision only shape a value that is hidden anyway; a "*" takes an int.
        for (; *at != '\0' && std::strchr("-+ #0123456789.*'", *at) != nullptr; ++at) {
            if (*at == '*')
                (void)va_arg(reading, int);
        }
        std::string length;
        for (; *at != '\0' && std::strchr("hlLqjzt", *at) != nullptr; ++at)
            length += *at;
        if (*at == '\0')
            break;
        text += hideValue(valueText(length, *at, reading));
    }
    va_end(reading);
    return text;
}
