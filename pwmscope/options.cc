// Reading pwmscope's command line.

#include "pwmscope/options.h"

#include "kit/console.h"
#include "kit/files.h"
#include "pwmscope/tool_texts.h"

namespace pwmscope {

std::optional<Refusal> parse_options(int argc, char** argv, Options& options) {
  struct Option {
    std::string_view name;
    std::string* value;
    bool port_only;
    bool given = false;
  };
  Option table[] = {
      {"--port", &options.device, false},
      {"--baud", &options.baud, true},
      {"--record", &options.record, true},
      {"--snapshot", &options.snapshot, false},
  };
  std::optional<std::string> first_word;  // the capture's name, unless --port is given
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    Option* option = nullptr;
    for (Option& candidate : table) {
      if (arg == candidate.name ||
          (arg.starts_with(candidate.name) && arg.substr(candidate.name.size(), 1) == "=")) {
        option = &candidate;
      }
    }
    if (!option) {
      if (!first_word) first_word = std::string(arg);
      continue;
    }
    std::string name(option->name);
    if (option->given) return Refusal{name + " is given twice", true};
    option->given = true;
    if (arg.size() > name.size()) {
      *option->value = std::string(arg.substr(name.size() + 1));
    } else if (i + 1 < argc) {
      *option->value = argv[++i];
    }
    if (option->value->empty()) return Refusal{name + " needs a value", true};
  }
  options.from_port = table[0].given;
  for (const Option& option : table) {
    if (option.given && option.port_only && !options.from_port) {
      return Refusal{std::string(option.name) + " is for --port only", true};
    }
  }
  if (options.from_port) {
    if (first_word) return Refusal{"unexpected argument '" + *first_word + "' with --port", true};
  } else {
    options.capture = first_word.value_or("");
    if (table[3].given && !first_word) {
      return Refusal{"--snapshot needs the picture's name and the capture's name", true};
    }
  }
  return std::nullopt;
}

std::optional<Refusal> check_names(const Options& options) {
  if (options.snapshot.empty()) return std::nullopt;
  if (!options.from_port && options.capture.size() <= 2) {
    return Refusal{
        kit::about(options.capture, "the capture's name is too short (3 characters at least)")};
  }
  if (!tool::ends_in_png(options.snapshot)) {
    return Refusal{kit::about(options.snapshot, "the picture's name must end in .png")};
  }
  if (!options.from_port && kit::same_file(options.snapshot, options.capture)) {
    return Refusal{kit::about(options.snapshot, kit::overwrite_refusal)};
  }
  return std::nullopt;
}

}  // namespace pwmscope
