// Reading pwmscope's command line.

#include "pwmscope/options.h"

#include <cerrno>
#include <cstdlib>

#include "kit/console.h"
#include "kit/files.h"
#include "pwmscope/tool_texts.h"

namespace pwmscope {
namespace {

constexpr long rates[] = {1200,    1800,    2400,    4800,    9600,    19200,  38400,   57600,
                          115200,  230400,  460800,  500000,  576000,  921600, 1000000, 1152000,
                          1500000, 2000000, 2500000, 3000000, 3500000, 4000000};

// The options of every form, their values and whether each was given.
struct Option {
  std::string_view name;
  std::string* value;
  bool port_only;
  bool given = false;
};

// The form of the command line: every option once and with a value, the port's own only
// with --port, and the capture's name where it belongs.
std::optional<Refusal> read_form(int argc, char** argv, Options& options, std::string& baud) {
  Option table[] = {
      {"--port", &options.device, false},
      {"--baud", &baud, true},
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

// The rate of --baud as given (the default when not given), or 0 when it is no number.
long rate_of(const std::string& baud) {
  if (baud.empty()) return default_baud;
  char* end = nullptr;
  errno = 0;
  long rate = std::strtol(baud.c_str(), &end, 10);
  return errno != 0 || *end != '\0' ? 0 : rate;
}

// The names given, before anything is opened: the capture's length for a PNG, the
// picture's ending, and the picture taking the capture's place.
std::optional<Refusal> check_names(const Options& options) {
  if (options.snapshot.empty()) return std::nullopt;
  if (capture_name_too_short(options)) {
    return Refusal{
        kit::about(options.capture, "the capture's name is too short (3 characters at least)")};
  }
  if (!tool::ends_in_png(options.snapshot)) {
    return Refusal{kit::about(options.snapshot, "the picture's name must end in .png")};
  }
  if (!options.from_port && kit::same_file(options.snapshot, options.capture)) {
    return Refusal{kit::about(options.snapshot, kit::overwrite_refusal())};
  }
  return std::nullopt;
}

}  // namespace

bool baud_accepted(long baud) {
  for (long rate : rates) {
    if (rate == baud) return true;
  }
  return false;
}

std::string accepted_bauds() {
  std::string list;
  for (long rate : rates) {
    if (!list.empty()) list += ' ';
    list += std::to_string(rate);
  }
  return list;
}

std::optional<Refusal> parse_options(int argc, char** argv, Options& options) {
  std::string baud;
  if (std::optional<Refusal> refusal = read_form(argc, argv, options, baud)) return refusal;
  options.baud = rate_of(baud);
  if (options.from_port && !baud_accepted(options.baud)) {
    return Refusal{
        kit::about("--baud " + baud, "not a rate the port takes; one of " + accepted_bauds()),
        true};
  }
  return check_names(options);
}

bool capture_name_too_short(const Options& options) {
  return !options.from_port && kit::name_length(options.capture) <= 2;
}

}  // namespace pwmscope
