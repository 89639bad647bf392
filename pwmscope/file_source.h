// A capture file as the source of a replay, read item by item through the kit's file
// table.
#pragma once

#include <string>
#include <utility>

#include "pwmscope/source.h"

namespace pwmscope {

class FileSource : public Source {
 public:
  /// The capture `name`, as given. With `text_only`, opening refuses a file that is no
  /// text capture (a PNG picture, NUL bytes in its first line), which no one would see
  /// being drawn.
  FileSource(std::string name, bool text_only) : name_(std::move(name)), text_only_(text_only) {}
  ~FileSource() override { abandon(); }

  std::optional<Failure> open(std::string_view output) override;
  const std::string& name() const override { return name_; }
  Next next(std::string& item) override;
  std::string close() override;
  void abandon() override { close(); }

 private:
  std::string name_;
  bool text_only_;
  bool open_ = false;
  bool first_held_ = false;  // the first item was read to be looked at, and not yet given
  std::string first_;
};

}  // namespace pwmscope
