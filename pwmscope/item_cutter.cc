// Cutting items from the bytes received so far.

#include "pwmscope/item_cutter.h"

#include "kit/items.h"

namespace pwmscope {
namespace {

// Taken bytes are dropped from the front once they are this many.
constexpr std::size_t drop_after = 1 << 20;

// The received bytes read as a text file is: CR LF as LF, a byte 26 ending the text. A
// character that cannot be known yet (nothing received, or a CR whose next byte decides)
// reads as the end, and marks the cut as premature.
struct ReceivedSource {
  const std::string& bytes;
  std::size_t at;
  bool ended;
  bool premature = false;

  // The width in bytes of the character at `i`, or 0 when it is not there (yet).
  std::size_t width(std::size_t i) {
    if (i >= bytes.size()) {
      premature = premature || !ended;
      return 0;
    }
    if (bytes[i] == '\x1a') return 0;
    if (bytes[i] != '\r') return 1;
    if (i + 1 < bytes.size()) return bytes[i + 1] == '\n' ? 2 : 1;
    premature = premature || !ended;
    return ended ? 1 : 0;
  }

  int peek(std::size_t ahead) {
    std::size_t i = at;
    for (std::size_t n = 0;; ++n) {
      std::size_t w = width(i);
      if (w == 0) return -1;
      if (n == ahead) return w == 2 ? '\n' : static_cast<unsigned char>(bytes[i]);
      i += w;
    }
  }

  void skip() { at += width(at); }
};

}  // namespace

void ItemCutter::append(std::string_view bytes) { bytes_.append(bytes); }

ItemCutter::Take ItemCutter::take(std::string& item) {
  // Blanks and tabs before an item are skipped by it whatever follows, so they need not
  // be kept, but for the last one: blanks at the end of the text still make an item.
  while (next_ + 1 < bytes_.size() && (bytes_[next_] == ' ' || bytes_[next_] == '\t')) ++next_;
  drop_taken();
  ReceivedSource source{bytes_, next_, ended_};
  if (source.peek(0) < 0) return source.premature ? Take::waiting : Take::ended;
  kit::items::Cut cut = kit::items::cut(source, kit::items::Kind::text);
  if (source.premature) return Take::waiting;
  item = std::move(cut.text);
  next_ = source.at;
  drop_taken();
  return Take::item;
}

void ItemCutter::drop_taken() {
  if (next_ < drop_after) return;
  bytes_.erase(0, next_);
  base_ += next_;
  next_ = 0;
}

}  // namespace pwmscope
