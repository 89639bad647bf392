// The run step of the plotter and everything it draws.

#include "pwmscope/scope.h"

#include <algorithm>

#include "kit/console.h"

namespace pwmscope {
namespace {

using kit::console;
using kit::Ending;
using kit::print_double;
using kit::print_int;
using kit::print_text;

// Printed after each panel line, these blanks cover the tail of a longer line that the same row
// held before.
constexpr std::string_view ten_blanks = "          ";
// The text column where every panel row, 30 to 35, begins.
constexpr int panel_column = 17;

// A panel line of two labelled numbers, with blanks after it that cover what a longer
// line left there.
void print_pair(std::string_view first_label, std::int32_t first, std::string_view second_label,
                std::int32_t second) {
  print_text(console, first_label, Ending::none);
  print_int(console, first, Ending::none);
  print_text(console, second_label, Ending::none);
  print_int(console, second, Ending::none);
  print_text(console, ten_blanks, Ending::line);
}

}  // namespace

void Scope::draw_zero_line() {
  // A line across the whole width at zero_line_y, drawn with pattern 0xAAAA; the erase in
  // sweep_step uses 0xFFFF instead.
  picture_.draw_line(0, zero_line_y, picture_width, zero_line_y, light_green, 0xAAAA);
}

// x is the sweep's column; y is measured down from the zero line by the tag's decoded offset.
void Scope::point(double offset, std::uint8_t colour) {
  // The offset is added in double precision; the drawing takes single precision.
  picture_.draw_point(float(sweep.column), float(zero_line_y + offset), colour);
}

void Scope::plot_tag(char tag, const TagReading& reading) {
  switch (tag) {
    case '%':
      sweep.column = 0;
      sweep.sweep_erase = true;
      break;
    case '~':
      point(reading.offset, light_grey);
      break;
    case '=':
      point(reading.offset, yellow);
      // Reads sin_table as it stands after decode_tag for this '='. With the key l toggled on, a
      // table value of 0 restarts the sweep at column 0 and flips whether columns are erased.
      if (fields.sin_table == 0 && sweep.zero_synchro) {
        sweep.column = 0;
        sweep.sweep_erase = !sweep.sweep_erase;
      }
      break;
    case '*':
      point(reading.offset, light_cyan);
      break;
    case '+':
      point(reading.offset, light_red);
      break;
    case '$':
      point(reading.offset, light_green);
      break;
    default:  // "@", "&" and "#" draw nothing; "#" moves the sweep after the keys
      break;
  }
}

// Tags are taken in tag_order, not in the order they appear in the line. The result says whether a
// '#' was present, which is the only thing that moves the sweep.
bool Scope::walk_tags(std::string_view line) {
  bool row_number_seen = false;
  auto positions = find_tags(line);
  for (std::size_t slot = 0; slot < tag_order.size(); ++slot) {
    char tag = tag_order[slot];
    TagReading reading = decode_tag(tag, positions[slot], line, fields);
    if (!reading.present) continue;
    if (tag == '#') row_number_seen = true;
    plot_tag(tag, reading);
  }
  return row_number_seen;
}

void Scope::text_panel(std::string_view line) {
  // Rows 30 to 35 are printed again at every step, each one placed at panel_column.
  screen_.locate(30, panel_column);
  print_text(console, "Delay=", Ending::none);
  print_int(console, controls.delay, Ending::none);
  print_text(console, " ", Ending::none);
  print_text(console, line, Ending::none);
  print_text(console, ten_blanks, Ending::line);

  screen_.locate(31, panel_column);
  print_pair("Sin3G~Table=", fields.sin3g_table, "  Amp@litude ", fields.amplitude_shown);
  screen_.locate(32, panel_column);
  print_pair("Row#Number=", fields.row_number, "  Sin=Table=", fields.sin_table);
  screen_.locate(33, panel_column);
  print_pair("Sin*Amplify=", fields.sin_amplify, " Sin+Limited=", fields.sin_limited);

  screen_.locate(34, panel_column);
  print_text(console, "Amp%litude ", Ending::none);
  print_int(console, fields.amplitude, Ending::none);
  print_text(console, "=", Ending::none);
  print_double(console, amplitude_percent(fields), Ending::none);
  print_text(console, "%, Column=", Ending::none);
  print_int(console, sweep.column, Ending::none);
  print_text(console, ten_blanks, Ending::line);

  screen_.locate(35, panel_column);
  print_text(console, "Pwm$DutyCycle=", Ending::none);
  print_int(console, fields.pwm_duty_cycle, Ending::none);
  print_text(console, " PDCycleD=", Ending::none);
  print_double(console, fields.pd_cycle_d, Ending::none);
  print_text(console, ten_blanks, Ending::line);
}

// q and w keep the delay within 0 to 30: at 30, q leaves it at 30. s pauses and returns step, so
// exactly one run step goes through.
KeyEffect Scope::apply_key(std::string_view key) {
  if (key == "s") {
    controls.pause = true;
    return KeyEffect::step;
  }
  if (key == " ") {
    controls.pause = !controls.pause;
  } else if (key == "q") {
    controls.delay = std::int8_t(std::min(controls.delay + 1, 30));
  } else if (key == "w") {
    controls.delay = std::int8_t(std::max(controls.delay - 1, 0));
  } else if (key == "z") {
    sweep.column = 0;
  } else if (key == "l") {
    sweep.zero_synchro = !sweep.zero_synchro;
  } else if (key == "x") {
    return KeyEffect::exit;
  }
  return KeyEffect::none;
}

// When not paused, one poll is made and the step goes on. When paused, this loops until space
// unpauses, s steps or x exits.
bool Scope::handle_keys(WindowInput& input) {
  for (;;) {
    // While paused the handling polls until a key comes; waiting for it is the same
    // and leaves the processor to others.
    std::string key = controls.pause ? input.key_wait() : input.key_poll();
    if (!key.empty()) {
      KeyEffect effect = apply_key(key);
      if (effect == KeyEffect::exit) return false;
      if (effect == KeyEffect::step) return true;
    }
    if (!controls.pause) return true;
  }
}

void Scope::sweep_step(bool row_number_seen) {
  // The column moves only on lines that carry a '#'. It may reach picture_width itself: with 1280,
  // the column goes 1279 to 1280, and the next step takes it to 1281, which wraps to 0.
  if (row_number_seen && ++sweep.column > picture_width) sweep.column = 0;
  if (sweep.sweep_erase) {
    // The dotted cursor is drawn one column ahead, then the current column is blacked out over the
    // full height before it is plotted.
    float cursor = float(sweep.column + 1);
    float erase = float(sweep.column);
    picture_.draw_line(cursor, 0, cursor, picture_height, light_green, 0xAAAA);
    picture_.draw_line(erase, 0, erase, picture_height, black, 0xFFFF);
  }
}

// Keys are handled after the panel is printed, so a paused step shows its line first. Without
// input, as in a snapshot, there are no keys and no delay.
bool Scope::run_step(std::string_view line, WindowInput* input) {
  bool row_number_seen = walk_tags(line);
  text_panel(line);
  if (input && !handle_keys(*input)) return false;
  sweep_step(row_number_seen);
  if (input) input->wait_ms(controls.delay);
  return true;
}

}  // namespace pwmscope
