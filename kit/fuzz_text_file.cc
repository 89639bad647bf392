// Fuzz target: a file read in text mode, line by line and item by item. Lines must be
// those of a plain model of text mode; items must stay within their limit.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "kit/console.h"
#include "kit/console_internal.h"
#include "kit/files.h"
#include "kit/files_internal.h"
#include "kit/fuzz_support.h"

namespace {

using kit::fuzz::model_lines;
using kit::fuzz::model_text;

// A file of this process's own, removed when the fuzzer ends.
const std::string& scratch() {
  static const std::string name = (kit::fuzz::scratch("text_file") / "text").string();
  return name;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string bytes(reinterpret_cast<const char*>(data), size);
  kit::fuzz::write_file(scratch(), bytes);

  std::vector<std::string> lines;
  if (kit::file_open(scratch(), kit::FileMode::input, 1) != kit::status_ok) std::abort();
  while (!kit::at_end(1)) {
    std::string line;
    kit::read_line(1, line);
    lines.push_back(line);
    if (lines.size() > size + 1) std::abort();
  }
  kit::file_close(1);
  if (lines != model_lines(bytes)) std::abort();

  // Items of the file are the items of its text-mode content read as one typed line.
  kit::LineItems model(model_text(bytes));
  if (kit::file_open(scratch(), kit::FileMode::input, 1) != kit::status_ok) std::abort();
  std::size_t items = 0;
  while (!kit::at_end(1)) {
    std::string item = kit::read_item(1);
    if (item.size() > 4096) std::abort();
    if (model.exhausted() || item != model.next_text()) std::abort();
    if (++items > size + 1) std::abort();  // every item consumes at least one character
  }
  if (!model.exhausted()) std::abort();
  kit::file_close(1);
  kit::take_file_failures();
  return 0;
}
