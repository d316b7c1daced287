// One line typed at the terminal, optionally without echo for secrets.
#pragma once

#include <string>

struct LaunchParams;

// Reads one line from standard input (the line feed is not kept). With echoOff set and
// standard input a terminal, echo and canonical mode are off while the line is typed and
// restored afterwards, also when SIGINT or SIGTERM ends the process during the prompt.
// A line piped in is read as typed, the terminal attributes untouched. The caller releases
// the result with free; null when memory runs out.
char* readTerminalLine(LaunchParams& params, int echoOff);

// Prints the prompt and reads the answer (see readTerminalLine); empty when nothing was read.
// With echoOff set, echo is off before the prompt shows and keys typed ahead are kept.
std::string promptTerminalLine(LaunchParams& params, const char* prompt, int echoOff);

// True when a prompt can get an answer: standard input is a terminal, or holds more to read
// (a pipe is waited on until it brings something or ends).
bool consoleCanAnswer();

// Asks at the terminal for the empty ones (the password without echo) and stores both.
void promptConsoleCredentials(LaunchParams& params, std::string& userName, std::string& password);
