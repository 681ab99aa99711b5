#include "app/options.h"

#include <cstdio>

#include "app/command_line.h"
#include "app/option_rules.h"
#include "app/option_table.h"
#include "app/option_values.h"
#include "pc/printable.h"

namespace {

// Values from the command line are shown escaped: a name holding a control
// character could otherwise rewrite the terminal the message lands on.
int Refused(const Refusal& refusal) {
  std::fprintf(stderr, "zentrolo: %s\n%s", Printable(refusal.message).c_str(),
               refusal.usage ? "Usage: zentrolo [OPTIONS] [KEYWORD ...]; see zentrolo --help\n" : "");
  return 2;
}

int Usage(const std::string& message) { return Refused(Refusal{message, true}); }

}  // namespace

int ParseOptions(int argc, char** argv, AppOptions* options) {
  CommandLine line;
  std::string error;
  if (!SplitCommandLine(argc, argv, TakesValue, &line, &error)) return Usage(error);
  OptionTexts texts;
  const std::unique_ptr<CLI::App> table = OptionTable(&texts, options);
  // CLI11 takes the words last first.
  std::vector<std::string> reversed(line.options.rbegin(), line.options.rend());
  try {
    table->parse(reversed);
  } catch (const CLI::CallForHelp&) {
    std::printf("%s", table->help().c_str());
    return 1;
  } catch (const CLI::CallForVersion&) {
    std::printf("Zentrolo " ZENTROLO_VERSION "\n");
    return 1;
  } catch (const CLI::ParseError& e) {
    return Usage(e.what());
  }
  if (!TakeValues(*table, texts, options, &error)) return Usage(error);
  Refusal refusal;
  if (!OptionsAgree(texts, options, &refusal)) return Refused(refusal);
  options->session.tail = line.tail;
  return 0;
}
