// Digests written as lower-case hexadecimal text.
#pragma once

#include <cstddef>
#include <string>

// The SHA-1 of the text's bytes as 40 lower-case hexadecimal characters.
std::string sha1Hex(const std::string& text);

// Bytes as lower-case hexadecimal text, two characters each.
std::string lowerHex(const unsigned char* bytes, size_t length);
