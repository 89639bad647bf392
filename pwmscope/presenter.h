// Where a replay shows its picture: a window (window_presenter.cc), or a PNG written when
// the replay ends (png_presenter.cc). The replay's one loop does not care which; a new
// presenter is one new file.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "pwmscope/replay.h"
#include "pwmscope/source.h"

namespace pwmscope {

class Presenter {
 public:
  virtual ~Presenter() = default;

  /// After the start-up lines, before the source opens: what the console shows of this
  /// presenter (the window's key help). Returns what keeps it from being had at all (a
  /// build without a window), told before anything of it is shown.
  virtual std::optional<Failure> announce() { return std::nullopt; }

  /// The file that the run writes, or empty; the source must not be one that needs it.
  virtual std::string_view output() const { return {}; }

  /// Opens where the picture shows, once the source is open, and sets the replay up for it.
  virtual std::optional<Failure> open() = 0;

  /// The keys of the run steps; nullptr when the replay neither pauses nor waits.
  virtual WindowInput* keys() = 0;

  /// At the end of the text, after the source's name: the end prompt.
  virtual void end_prompt() = 0;

  /// After the replay, the source still open (the kit then refuses to write over a capture
  /// file by any other way to it): the picture written, when this presenter writes one.
  virtual void finish() {}

  /// After a failure that ends the run, once it has been told: what the user is asked.
  virtual void after_failure() {}
};

/// The window showing the replay's picture, read by its keys; nothing is shown yet.
std::unique_ptr<Presenter> make_window_presenter(Replay& replay);

/// The replay's picture written as a PNG under `name` when the replay ends, without a
/// window, a pause or a wait.
std::unique_ptr<Presenter> make_png_presenter(Replay& replay, std::string name);

}  // namespace pwmscope
