#include "app/command_line.h"

namespace {

void AddToTail(std::string* tail, const std::string& word) { *tail += (tail->empty() ? "" : " ") + word; }

}  // namespace

bool SplitCommandLine(int argc, char** argv, bool (*takes_value)(const std::string& name), CommandLine* line,
                      std::string* error) {
  for (int i = 1; i < argc; ++i) {
    std::string word = argv[i];
    if (word == "--") {
      for (++i; i < argc; ++i) AddToTail(&line->tail, argv[i]);
      break;
    }
    if (word == "-h" || word == "-V") word = word == "-h" ? "--help" : "--version";
    if (word.rfind("--", 0) != 0) {
      AddToTail(&line->tail, word);
      continue;
    }
    if (word.size() > 2 && word.back() == '=') {
      *error = word.substr(0, word.size() - 1) + " needs a value; leave the option out for its default";
      return false;
    }
    line->options.push_back(word);
    if (word.find('=') == std::string::npos && takes_value(word) && i + 1 < argc) line->options.push_back(argv[++i]);
  }
  return true;
}
