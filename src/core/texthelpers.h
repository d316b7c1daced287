// Small text operations shared by every subsystem: fixed rules for null pointers,
// clamped indexes, and printf into a text that grows to fit.
#pragma once

#include <cstdarg>
#include <string>
#include <vector>

void assignString(std::string& target, const std::string& source);
void assignCString(std::string& target, const char* source);
void assignNarrow(std::string& target, const std::wstring& source);
void appendCString(std::string& target, const char* source);
// Returns a negative, zero or positive value like strcmp, folding ASCII letters only.
int compareNoCase(const char* a, const char* b);
std::string mid(const std::string& text, int start, int count);
std::string copyString(const std::string& text);
// Returns -1 when the text is not found.
int indexOf(const std::string& text, const char* what);
std::string left(const std::string& text, int n);
std::string right(const std::string& text, int n);
std::string makeString(const char* text);
// Keeps the input's length; from the first non-ASCII character on, the bytes come out as zero.
std::string narrow(const std::wstring& text);
std::vector<std::string> split(const std::string& text, const char* delimiter);
void addTrailingSlash(std::string& text);
// Returns how many matches were replaced.
int replaceAll(std::string& text, const char* from, const char* to);
bool startsWithNoCase(const std::string& text, const char* prefix);

// The format attributes let the compiler check each format against its arguments; the va_list form
// has only its format checked.
std::string vformatText(const char* format, va_list args) __attribute__((format(printf, 1, 0)));
void formatString(std::string& target, const char* format, ...) __attribute__((format(printf, 2, 3)));
void appendFormat(std::string& target, const char* format, ...) __attribute__((format(printf, 2, 3)));

std::string& trimLeft(std::string& text);
std::string& trimRight(std::string& text);
std::string toLower(const std::string& text);
