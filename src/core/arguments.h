// Small operations on the process's argument vector that start-up, the dispatcher and the
// command-line parse share.
#pragma once

#include <string>

struct LaunchParams;

// Takes one argument out of the vector; those behind it move forward and the count drops.
void removeArgument(int& argc, char** argv, int index);

// Whether the argument after `argument` is its value: taken whatever it looks like ("-dv",
// "--", another option's name), so it never stands where an option may.
bool optionTakesValue(const char* argument);

// The index of the next argument after `index` that stands where an option may: the value of
// the option at `index` is stepped over.
int nextOptionIndex(char** argv, int index);

// The index of the first "-v" or "-dv" (any case) where an option may stand, from the program
// name on, with its effect on the verbose flags applied; `argc` when there is none.
int applyFirstVerboseSwitch(LaunchParams& params, int argc, char** argv);

// Made only of letters, digits and "_-.,/:=@+%": a shell and a desktop file's Exec line read it
// unquoted as it is.
bool isPlainWord(const std::string& argument);

// One argument as a shell reads it back unchanged: a plain word as it is, anything else in
// single quotes (a quote inside as '\'').
std::string shellQuote(const std::string& argument);
