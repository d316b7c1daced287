// Encodings of values that go into request URLs and form bodies.
#pragma once

#include <string>

// Percent-encodes every byte outside letters, digits, "-", ".", "_" and "~".
// False when libcurl cannot make the encoded copy.
bool percentEncode(const std::string& text, std::string& encoded);

// The same as a value: empty when libcurl cannot make the encoded copy.
std::string percentEncoded(const std::string& text);

// Decodes "%XX" escapes, as user and password are written inside a URL.
std::string percentDecode(const std::string& text);

// Standard base64 with "=" padding and no line breaks; empty for an empty text.
std::string base64Encode(const std::string& text);
