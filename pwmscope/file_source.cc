// The capture file: opened as file number 1, its first item looked at when it must be text,
// then item by item to its end.

#include "pwmscope/file_source.h"

#include "kit/console.h"
#include "kit/files.h"
#include "pwmscope/capture.h"

namespace pwmscope {
namespace {

constexpr int capture_file = 1;

}  // namespace

// `output` needs no look here: the command line refused a picture that is the capture, and
// the kit refuses to write over a file open for reading by any other way to it.
std::optional<Failure> FileSource::open(std::string_view) {
  if (kit::file_open(name_, kit::FileMode::input, capture_file) != kit::status_ok) {
    return Failure{};
  }
  open_ = true;
  if (!text_only_) return std::nullopt;
  if (!kit::at_end(capture_file)) {
    first_ = kit::read_item(capture_file);
    first_held_ = true;
  }
  if (std::string_view why = not_a_text_capture(first_); !why.empty()) {
    close();
    return Failure{kit::about(name_, "not a text capture: " + std::string(why))};
  }
  return std::nullopt;
}

Source::Next FileSource::next(std::string& item) {
  if (first_held_) {
    first_held_ = false;
    item = std::move(first_);
    return Next::item;
  }
  if (kit::at_end(capture_file)) return Next::ended;
  item = kit::read_item(capture_file);
  return Next::item;
}

std::string FileSource::close() {
  if (open_) kit::file_close(capture_file);
  open_ = false;
  return {};
}

}  // namespace pwmscope
