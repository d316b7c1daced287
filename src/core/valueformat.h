// A printf format written with its quoted values apart from its own words.
#pragma once

#include <cstdarg>
#include <functional>
#include <string>

// Writes `format` as printf would, handing `addPiece` each stretch in turn: the format's own words
// together with every conversion but a text one, written as printf writes it (numbers,
// characters, pointers), and the value of each text conversion (%s) alone, as a value. Only the
// conversions the launcher's formats use are read: flags, widths and precisions (also "*"), the
// lengths hh, h, l, ll, q, L, z, j and t, and the conversions d i u o x X c s p f e g a and %.
void formatPieces(const char* format, va_list args,
                  const std::function<void(std::string text, bool isValue)>& addPiece);
