// The words of the command line as the program takes them: a word that
// begins with "--" is an option wherever it stands, with its value as the
// next word or after "="; a lone "--" makes every word after it part of the
// tail; the other words, joined by single blanks, are the DOS command tail.
#pragma once
#include <string>
#include <vector>

struct CommandLine {
  // "--name", its value, or "--name=value", in the order given.
  std::vector<std::string> options;
  std::string tail;
};

// takes_value: an option whose value is the next word (unless written with
// "="). False with *error for "--name=" with nothing after it.
bool SplitCommandLine(int argc, char** argv, bool (*takes_value)(const std::string& name), CommandLine* line,
                      std::string* error);
