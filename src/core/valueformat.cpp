/*
 * Takes a printf format apart directive by directive. Each conversion other than %s is written
 * into the running words through vformatText. The format's words and the values of %s conversions
 * are handed to the caller separately. formatPieces walks the format and reads arguments from its
 * own copy of the va_list. printedConversion and printedInteger choose the argument type from the
 * conversion and length. printedValue then passes that single value to vformatText, with a
 * directive rebuilt from the format's flags, width, precision and length.
 */
#include "core/valueformat.h"

#include <cstdint>
#include <cstdio>
#include <cstddef>
#include <cstring>
#include <utility>

#include "core/texthelpers.h"

namespace {

// One conversion written by its own directive; the directive comes from a format the
// compiler checked, taken apart.
std::string printedValue(const char* directive, ...)
{
    va_list args;
    va_start(args, directive);
    std::string text = vformatText(directive, args);
    va_end(args);
    return text;
}

std::string printedText(const std::string& directive, const char* text)
{
    if (text == nullptr)
        text = "(null)";
    // A bare %s is copied without formatting, while one with a width or precision goes through
    // printf, so "%.3s" on "abcdef" gives "abc". A null pointer prints as "(null)".
    return directive == "%s" ? std::string(text) : printedValue(directive.c_str(), text);
}

std::string printedInteger(const std::string& directive, const std::string& length, va_list& args)
{
    const char* pattern = directive.c_str();
    if (length == "l")
        return printedValue(pattern, va_arg(args, long));
    if (length == "ll" || length == "q")
        return printedValue(pattern, va_arg(args, long long));
    if (length == "z")
        return printedValue(pattern, va_arg(args, size_t));
    if (length == "j")
        return printedValue(pattern, va_arg(args, intmax_t));
    if (length == "t")
        return printedValue(pattern, va_arg(args, std::ptrdiff_t));
    // h and hh values arrive promoted to int, and the directive's own length narrows them again.
    return printedValue(pattern, va_arg(args, int));
}

// Any conversion but a text one, read from `args` by its length and kind.
std::string printedConversion(const std::string& directive, const std::string& length, char conversion,
                              va_list& args)
{
    const char* pattern = directive.c_str();
    if (conversion == 'c')
        return printedValue(pattern, va_arg(args, int));
    if (conversion == 'p')
        return printedValue(pattern, va_arg(args, void*));
    if (std::strchr("feEFgGaA", conversion) == nullptr)
        return printedInteger(directive, length, args);
    if (length == "L")
        return printedValue(pattern, va_arg(args, long double));
    return printedValue(pattern, va_arg(args, double));
}

}  // namespace

void formatPieces(const char* format, va_list args,
                  const std::function<void(std::string text, bool isValue)>& addPiece)
{
    va_list reading;
    // Arguments are read from a copy, so the caller's list is not advanced.
    va_copy(reading, args);
    std::string words;
    for (const char* at = format; *at != '\0'; ++at) {
        if (*at != '%') {
            words += *at;
            continue;
        }
        std::string directive = "%";
        ++at;
        if (*at == '%') {
            words += '%';
            continue;
        }
        for (; *at != '\0' && std::strchr("-+ #0123456789.*'", *at) != nullptr; ++at) {
            if (*at != '*') {
                directive += *at;
                continue;
            }
            // A "*" takes its width or precision from an int; a negative precision is none.
            const int given = va_arg(reading, int);
            // Example: "%.*s" with -1 becomes "%s", and "%*d" with 5 becomes "%5d". A negative
            // width such as -5 becomes the left-justify form "%-5d".
            if (given < 0 && directive.back() == '.')
                directive.pop_back();
            else
                directive += std::to_string(given);
        }
        std::string length;
        for (; *at != '\0' && std::strchr("hlLqjzt", *at) != nullptr; ++at)
            length += *at;
        // A format that ends inside a directive drops that directive.
        if (*at == '\0')
            break;
        directive += length + *at;
        if (*at != 's') {
            words += printedConversion(directive, length, *at, reading);
            continue;
        }
        // Words are handed over even when empty, as happens before a leading %s.
        addPiece(std::move(words), false);
        words.clear();
        addPiece(printedText(directive, va_arg(reading, const char*)), true);
    }
    addPiece(std::move(words), false);
    va_end(reading);
}
