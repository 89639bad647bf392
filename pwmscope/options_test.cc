// pwmscope's command line, every form and every refusal of its form, in-process.

#include "pwmscope/options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pwmscope {
namespace {

// What one call of parse_options leaves: the refusal, if any, and the options as far as they were
// read, which a refused call may have partly filled.
struct Parsed {
  std::optional<Refusal> refusal;
  Options options;
};

// The words come by value so that the program's name can be put first and each word can lend a
// writable pointer; they outlive argv, since both live until the call returns. For {"cap.txt"},
// argc is 2 and argv is {"pwmscope", "cap.txt", nullptr}.
Parsed parse(std::vector<std::string> words) {
  words.insert(words.begin(), "pwmscope");
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  // A null after the last word, as in a real argv; it is not counted in argc.
  argv.push_back(nullptr);
  Parsed parsed;
  parsed.refusal = parse_options(int(words.size()), argv.data(), parsed.options);
  return parsed;
}

TEST(Options, EveryFormInAnyOrder) {
  // Each case gives the words after the program's name and every field parse_options should leave.
  // An empty list is accepted with an empty capture, since without --snapshot the parser refuses
  // no missing capture.
  const struct {
    std::vector<std::string> words;
    bool from_port;
    std::string capture, device;
    long baud;
    std::string record, snapshot;
  } cases[] = {
      {{"cap.txt"}, false, "cap.txt", "", default_baud, "", ""},
      {{"cap.txt", "more", "words"}, false, "cap.txt", "", default_baud, "", ""},
      {{}, false, "", "", default_baud, "", ""},
      {{"--snapshot", "out.png", "cap.txt"}, false, "cap.txt", "", default_baud, "", "out.png"},
      {{"--snapshot=out.png", "cap.txt"}, false, "cap.txt", "", default_baud, "", "out.png"},
      {{"cap.txt", "--snapshot", "out.png"}, false, "cap.txt", "", default_baud, "", "out.png"},
      {{"cap.txt", "--snapshot=out.png"}, false, "cap.txt", "", default_baud, "", "out.png"},
      {{"--port", "/dev/ttyUSB0"}, true, "", "/dev/ttyUSB0", default_baud, "", ""},
      {{"--port=/dev/ttyUSB0", "--baud=9600"}, true, "", "/dev/ttyUSB0", 9600, "", ""},
      {{"--record", "r.txt", "--snapshot", "o.png", "--baud", "57600", "--port", "COM7"},
       true,
       "",
       "COM7",
       57600,
       "r.txt",
       "o.png"},
      {{"--snapshot=o.png", "--port=COM7", "--record=r.txt"},
       true,
       "",
       "COM7",
       default_baud,
       "r.txt",
       "o.png"},
      // A value may look like anything, an option's name included.
      {{"--port", "--baud"}, true, "", "--baud", default_baud, "", ""},
  };
  for (const auto& c : cases) {
    std::string line;
    for (const std::string& word : c.words) line += " " + word;
    // Each failure then shows its command line, with every word after a blank, so " --port COM7"
    // names the case.
    SCOPED_TRACE(line);
    Parsed parsed = parse(c.words);
    // The streamed text reads the refusal only when the assertion fails, which is when a refusal
    // is there. A failure ends the whole test, not just this case.
    ASSERT_FALSE(parsed.refusal) << parsed.refusal->text;
    EXPECT_EQ(parsed.options.from_port, c.from_port);
    EXPECT_EQ(parsed.options.capture, c.capture);
    EXPECT_EQ(parsed.options.device, c.device);
    EXPECT_EQ(parsed.options.baud, c.baud);
    EXPECT_EQ(parsed.options.record, c.record);
    EXPECT_EQ(parsed.options.snapshot, c.snapshot);
  }
}

TEST(Options, RatesAreTheStandardOnes) {
  for (long rate : {1200L, 9600L, 115200L, 921600L, 4000000L}) EXPECT_TRUE(baud_accepted(rate));
  // 250000 lies between accepted rates without being one, and 4000001 is just past the highest.
  for (long rate : {0L, -9600L, 12345L, 4000001L, 250000L}) EXPECT_FALSE(baud_accepted(rate));
  // The rates are joined by single blanks in the table's order, with none before the first or
  // after the last.
  EXPECT_TRUE(accepted_bauds().starts_with("1200 1800 2400 "));
  EXPECT_TRUE(accepted_bauds().ends_with(" 3500000 4000000"));
}

// usage is true for refusals of the form and of --baud, and false for those of the names, which
// come last.
TEST(Options, RefusalsOfTheForm) {
  const struct {
    std::vector<std::string> words;
    std::string text;
    bool usage;
  } cases[] = {
      {{"--snapshot"}, "--snapshot needs a value", true},
      {{"cap.txt", "--snapshot="}, "--snapshot needs a value", true},
      {{"--port", "COM7", "--record"}, "--record needs a value", true},
      {{"--port", "COM7", "--port", "COM8"}, "--port is given twice", true},
      {{"--snapshot", "a.png", "cap.txt", "--snapshot=b.png"}, "--snapshot is given twice", true},
      {{"cap.txt", "--record", "r.txt"}, "--record is for --port only", true},
      {{"--baud", "9600", "cap.txt"}, "--baud is for --port only", true},
      {{"--port", "COM7", "cap.txt"}, "unexpected argument 'cap.txt' with --port", true},
      {{"--port", "COM7", ""}, "unexpected argument '' with --port", true},
      {{"--snapshot", "out.png"},
       "--snapshot needs the picture's name and the capture's name",
       true},
      {{"--snapshot", "out.png", "ab"},
       "ab: the capture's name is too short (3 characters at least)",
       false},
      {{"--snapshot", "out.txt", "cap.txt"}, "out.txt: the picture's name must end in .png", false},
      {{"--port", "COM7", "--snapshot", "out"}, "out: the picture's name must end in .png", false},
      {{"--snapshot", "x.png", "./x.png"},
       "x.png: cannot create: it would overwrite a file this run needs",
       false},
      // Rates the port does not take, after the form and before the names.
      {{"--port", "COM7", "--baud", "12345"},
       "--baud 12345: not a rate the port takes; one of " + accepted_bauds(),
       true},
      {{"--port=COM7", "--baud=9600x", "--snapshot", "out"},
       "--baud 9600x: not a rate the port takes; one of " + accepted_bauds(),
       true},
      {{"--port", "COM7", "--baud", "-9600"},
       "--baud -9600: not a rate the port takes; one of " + accepted_bauds(),
       true},
      {{"--port", "COM7", "--baud", "9600", "--baud", "x"}, "--baud is given twice", true},
  };
  for (const auto& c : cases) {
    std::string line;
    for (const std::string& word : c.words) line += " " + word;
    SCOPED_TRACE(line);
    Parsed parsed = parse(c.words);
    // A case that is not refused ends the whole test here, which also keeps the reads of the
    // refusal below from touching an empty optional.
    ASSERT_TRUE(parsed.refusal);
    EXPECT_EQ(parsed.refusal->text, c.text);
    EXPECT_EQ(parsed.refusal->usage, c.usage);
  }
}

}  // namespace
}  // namespace pwmscope
