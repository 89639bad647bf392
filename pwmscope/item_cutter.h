// The items of a text that arrives in pieces, as from a serial port: cut by the rules by
// which a capture file is read (CR LF reads as LF, a byte 26 ends the text, commas and
// line ends end items, double quotes group, 4096 characters at most), and handed out
// only whole, so that the items are those of a file holding the same bytes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace pwmscope {

class ItemCutter {
 public:
  enum class Take { item, waiting, ended };

  /// Adds the next bytes of the text.
  void append(std::string_view bytes);

  /// No more bytes will come: what is held is cut as the end of a file would cut it.
  void end() { ended_ = true; }

  /// The next item when all of it has arrived (`item`); `waiting` while what decides its
  /// end has not; `ended` when the text is over: ended and every item taken, or a byte 26
  /// reached.
  Take take(std::string& item);

  /// Bytes appended and not yet taken.
  std::size_t held() const { return bytes_.size() - next_; }

  /// Bytes taken by the items so far, from the start of the text.
  std::uint64_t taken() const { return base_ + next_; }

 private:
  void drop_taken();

  std::string bytes_;       // appended, from byte `base_` of the text on
  std::size_t next_ = 0;    // the next byte of an item, in `bytes_`
  std::uint64_t base_ = 0;  // bytes dropped from the front of `bytes_` once taken
  bool ended_ = false;
};

}  // namespace pwmscope
