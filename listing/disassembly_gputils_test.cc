// The decoder against gputils' own disassembler: every one of the 65,536 first words, with
// second words of every form, decoded in full 32 KiB images and compared line for line
// with what `gpdasm -p p18f4550` writes for the same image. Relative branches are placed
// so that their targets fall inside program memory, on its first and last word, and just
// outside it at both ends; two-word instructions also sit in the last word.
//
// Only full images are compared: gpdasm's own way through a HEX file with gaps is no
// reference (it drops or repeats words after a gap).

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "kit/test_support.h"
#include "listing/disassembly.h"
#include "listing/hex_test_support.h"

namespace listing {
namespace {

using kit::testing::read_file;
using kit::testing::TempDir;
using kit::testing::write_file;

constexpr std::size_t image_words = 0x4000;  // 32 KiB

// The one difference allowed, and why: gpdasm drops bits 8-11 of a GOTO's or CALL's second
// word and shows a target inside program memory that is not the jump's. The jump leaves
// program memory, so its first word is data here, like any jump that does, and its second
// word is decoded on its own (0xFxxx alone is data too).
bool jump_beyond_memory(std::uint16_t first, std::uint16_t second) {
  bool goto_or_call = (first >> 8) == 0xEF || (first >> 9) == (0xEC >> 1);
  return goto_or_call && (second & 0xF000) == 0xF000 && (second & 0x0F00) != 0;
}

// Images under construction: each word either placed or still free.
class Images {
 public:
  // Places `words` from word `at` in the first image where they are all free.
  void place_at(std::size_t at, const std::vector<std::uint16_t>& words) {
    for (std::size_t i = 0;; ++i) {
      if (i == images_.size()) images_.emplace_back(image_words);
      bool free = true;
      for (std::size_t k = 0; k < words.size(); ++k) free &= !images_[i][at + k].has_value();
      if (!free) continue;
      for (std::size_t k = 0; k < words.size(); ++k) images_[i][at + k] = words[k];
      return;
    }
  }
  // Places a pair of words wherever two free words follow each other.
  void place_anywhere(std::uint16_t first, std::uint16_t second) {
    while (true) {
      if (cursor_image_ == images_.size()) images_.emplace_back(image_words);
      std::vector<std::optional<std::uint16_t>>& image = images_[cursor_image_];
      while (cursor_word_ + 1 < image_words && (image[cursor_word_] || image[cursor_word_ + 1]))
        ++cursor_word_;
      if (cursor_word_ + 1 < image_words) {
        image[cursor_word_] = first;
        image[cursor_word_ + 1] = second;
        cursor_word_ += 2;
        return;
      }
      ++cursor_image_;
      cursor_word_ = 0;
    }
  }
  // The images, words left free holding NOP.
  std::vector<std::vector<std::uint16_t>> finished() const {
    std::vector<std::vector<std::uint16_t>> done;
    for (const auto& image : images_) {
      std::vector<std::uint16_t> words;
      for (const auto& word : image) words.push_back(word.value_or(0x0000));
      done.push_back(std::move(words));
    }
    return done;
  }

 private:
  std::vector<std::vector<std::optional<std::uint16_t>>> images_;
  std::size_t cursor_image_ = 0, cursor_word_ = 0;
};

// The offset of a relative branch in words, or nothing for other words.
std::optional<int> branch_offset(std::uint16_t word) {
  if (word >= 0xD000 && word < 0xE000) return (word & 0x7FF) - ((word & 0x400) ? 0x800 : 0);
  if (word >= 0xE000 && word < 0xE800) return (word & 0xFF) - ((word & 0x80) ? 0x100 : 0);
  return std::nullopt;
}

// Our decoding of an image, line by line in gpdasm's form.
std::vector<std::string> decoded_lines(const std::vector<std::uint16_t>& words) {
  std::vector<std::string> lines;
  char columns[32];
  for (std::size_t index = 0; index < words.size();) {
    Instruction decoded = decode_word(words, index);
    for (int i = 0; i < decoded.words; ++i) {
      std::snprintf(columns, sizeof columns, "%06zx:  %04x", 2 * (index + i), words[index + i]);
      lines.push_back(i == 0 ? columns + ("  " + gpdasm_text(decoded)) : columns);
    }
    index += std::size_t(decoded.words);
  }
  return lines;
}

TEST(DecoderAgainstGpdasm, EveryFirstWord) {
  ASSERT_TRUE(kit::testing::require_programs({"gpdasm"}));
  Images images;
  // Relative branches with targets at 0 and 0x7FFE (inside), -2 and 0x8000 (outside), and
  // in the middle of program memory.
  std::size_t placed_branches = 0;
  for (unsigned word = 0xD000; word < 0xE800; ++word) {
    int offset = *branch_offset(std::uint16_t(word));
    for (long target : {-2L, 0L, 0x4000L, 0x7FFEL, 0x8000L}) {
      long address = target - 2 - 2L * offset;
      if (address < 0 || address > 0x7FFE) continue;
      images.place_at(std::size_t(address / 2), {std::uint16_t(word)});
      ++placed_branches;
    }
  }
  // Two-word instructions in the last word, where their second word would lie beyond.
  for (std::uint16_t word : {0xEF00, 0xEC00, 0xED00, 0xEE00, 0xC000})
    images.place_at(image_words - 1, {word});
  // Every first word with a following word. The words that can take a second word get
  // each form of it: 0xFxxx with bits 8-11 clear, set (jumps beyond memory), a GOTO or
  // CALL target at the top word and just beyond it, erased flash, and a word that is not
  // 0xFxxx. The others get one of them in turn, which is then decoded on its own.
  const std::uint16_t seconds[] = {0xF000, 0xF0FF, 0xF03F, 0xF040, 0xF123,
                                   0xFF00, 0xFFFF, 0x1234, 0xF8C3};
  std::size_t turn = 0;
  for (unsigned word = 0; word <= 0xFFFF; ++word) {
    bool two_words = (word >= 0xC000 && word < 0xD000) || (word >= 0xEC00 && word < 0xF000);
    if (two_words) {
      for (std::uint16_t second : seconds) images.place_anywhere(std::uint16_t(word), second);
    } else {
      images.place_anywhere(std::uint16_t(word), seconds[turn++ % std::size(seconds)]);
    }
  }
  // Each branch reaches the first or last word and just beyond it on the side it points
  // to, and the middle from anywhere near it.
  EXPECT_EQ(placed_branches, 6144u * 3);

  TempDir dir;
  std::map<std::string, int> allowed;  // by the mnemonic gpdasm shows
  int compared = 0, differences = 0;
  std::vector<std::vector<std::uint16_t>> all = images.finished();
  for (std::size_t n = 0; n < all.size(); ++n) {
    const std::vector<std::uint16_t>& words = all[n];
    write_file(dir / "image.hex", testing::intel_hex_text(testing::bytes_of(words)));
    auto run = kit::testing::run_program("gpdasm", {"-p", "p18f4550", "image.hex"}, dir.path());
    ASSERT_EQ(run.status, 0) << run.err;
    std::vector<std::string> theirs;
    std::istringstream text(run.out);
    for (std::string line; std::getline(text, line);) theirs.push_back(line);
    std::vector<std::string> ours = decoded_lines(words);

    std::size_t t = 0, o = 0;
    while (t < theirs.size() && o < ours.size()) {
      std::size_t index = std::stoul(ours[o].substr(0, 6), nullptr, 16) / 2;
      if (theirs[t] == ours[o]) {
        ++t, ++o, ++compared;
        continue;
      }
      // "00003a:  ef12  goto    0x000024", then "00003c:  f300" alone; ours shows both
      // words as data.
      bool allowed_here =
          index + 1 < words.size() && jump_beyond_memory(words[index], words[index + 1]) &&
          t + 1 < theirs.size() && o + 1 < ours.size() &&
          ours[o] == theirs[t].substr(0, 15) + "dw      0x" + ours[o].substr(9, 4) &&
          theirs[t + 1].size() == 13 &&
          ours[o + 1] == theirs[t + 1] + "  dw      0x" + theirs[t + 1].substr(9);
      if (allowed_here) {
        ++allowed[theirs[t].substr(15, theirs[t].find(' ', 15) - 15)];
        t += 2, o += 2, compared += 2;
        continue;
      }
      ADD_FAILURE() << "image " << n << ": gpdasm wrote\n  " << theirs[t] << "\nwhere ours is\n  "
                    << ours[o];
      if (++differences == 20) return;
      ++t, ++o;
    }
    EXPECT_EQ(t, theirs.size()) << "image " << n;
    EXPECT_EQ(o, ours.size()) << "image " << n;
  }
  // Every word of every image was looked at, and the allowed difference did occur.
  EXPECT_EQ(std::size_t(compared), all.size() * image_words);
  EXPECT_GT(allowed["goto"], 0);
  EXPECT_GT(allowed["call"], 0);
  std::cout << all.size() << " images, " << compared
            << " words; GOTO or CALL beyond memory: " << allowed["goto"] << " GOTO and "
            << allowed["call"] << " CALL\n";
}

}  // namespace
}  // namespace listing
