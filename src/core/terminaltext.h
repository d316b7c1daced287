// Text from the site or a launch URL on its way to the user's terminal or a message box: no
// control character in it may steer the terminal (clear the screen, fake a prompt, set the
// clipboard) or reorder what the user reads.
#pragma once

#include <cstdio>
#include <string>

#include "core/message.h"

struct LaunchParams;

// The text with every C0 control character but tab, line feed and the carriage return of a
// "\r\n" line end, DEL, every C1 control character (U+0080 to U+009F written in UTF-8, or a
// byte 0x80 to 0x9F that is no part of a valid UTF-8 sequence) and every bidirectional control
// (U+202A to U+202E, U+2066 to U+2069, U+200E, U+200F, U+061C) replaced by "?". Everything
// else, valid UTF-8 included, stays as it is.
std::string terminalSafeText(const std::string& text);

// Writes the text made safe to `stream` and flushes it.
void printTerminalSafe(FILE* stream, const std::string& text);

// Writes the message made safe to `stream`, masked as the log masks it, and flushes it.
void printMessage(FILE* stream, const Message& message);

// Writes the message into the log and, made safe, to standard output.
void printAndLog(const Message& message);

// A list the site sent, printed where no chooser can be shown: on standard output made safe and
// followed by a line end, and in a verbose run also into the log with every secret hidden.
void printSiteList(const LaunchParams& params, const std::string& list);
