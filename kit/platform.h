// What the kit takes from the operating system, in one place: the text of its errors,
// file names, opening and replacing files, the standard streams, the console, free memory,
// the terminal that the line editor reads keys from and draws on, and the one list of work
// to do when the program is ended from outside. platform_posix.cc serves Linux and
// platform_windows.cc serves Windows (the list itself, the same on both, is
// platform_exit.cc); the rest of the kit and the tools are the same on both
// (platform_windows.h lends the few other sources built for Windows alone its reading of
// errors and names). The kit's bottom layer: it includes no other kit header.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kit::platform {

// ---- Errors

/// The system's text for an error number that a function here gave, or for errno after
/// one: "No such file or directory". On Windows, an error that no number of the C library
/// stands for reads "system error N", N its Windows code.
std::string error_text(int error);

// ---- Names and files

/// The system's path for a file name as the tools take it. On Linux a drive prefix such
/// as "c:\" or "C:/" stands for the current folder and "\" separates folders like "/";
/// on Windows a name is the system's own.
std::string native_path(std::string_view name);

/// Where the last `count` characters of a name begin, or 0 when it has no more: on Linux,
/// whose names are bytes, a character is a byte; on Windows it is a character as the user
/// reads the name (a code point), never a piece of one.
std::size_t start_of_last_characters(std::string_view name, std::size_t count);

/// How many characters a name has, counted as start_of_last_characters() counts them.
std::size_t character_count(std::string_view name);

/// What tells one file from another: the same identity means the same file, whatever
/// name, link or letter case reached it.
struct FileIdentity {
  std::uint64_t volume = 0, index = 0;
  bool known = false;
  bool operator==(const FileIdentity& other) const {
    return known && other.known && volume == other.volume && index == other.index;
  }
};

/// Why the system keeps `path` from being a file the tools write, or "" when nothing does:
/// on Windows a name that stands for a device (CON, NUL, COM1...), whatever its extension.
std::string_view output_name_refusal(const std::string& path);

/// The identity of the file at a system path; not known when there is none.
FileIdentity identity_of(const std::string& path);

/// A file open for reading.
struct InputFile {
  int fd = -1;
  /// Whether `size` tells where the content ends: false for pipes, devices and the
  /// kernel's own files, which are read to their real end instead.
  bool sized = true;
  std::int64_t size = 0;
  FileIdentity identity;
};

/// Opens a file for reading in binary mode. Returns 0, or the system's error number
/// (EISDIR for a folder).
int open_input(const std::string& path, InputFile& file);

/// What an output that could not be opened met, besides the system's error number.
enum class OutputFailure {
  create,                 // the file could not be created or opened
  beside,                 // an existing file whose folder takes no new file beside it
  link_of_other_user,     // a link in a shared folder that the kernel would not follow
  special_of_other_user,  // a FIFO or device in a shared folder, planted by another user
};

/// Where an output goes, as open_output() finds it.
struct OutputPlace {
  /// The output opened directly (a device, a pipe and the like), or -1: it is then written
  /// to a temporary file beside `final_path` (create_new_temporary) that takes its place
  /// by replace_file() when complete.
  int fd = -1;
  /// An older file that no rename can replace (a file mounted over its name), opened for
  /// writing without a byte changed, or -1: the complete output is copied into it by
  /// copy_over_older(), from a temporary file beside it or in temporary_folder().
  int older_fd = -1;
  std::string final_path;               // links followed
  bool replaces = false;                // an older file is there
  unsigned permissions = 0;             // the complete file's: the older file's, or a new file's
  std::int64_t owner = -1, group = -1;  // the older file's, for take_older_owner()
  /// The older file's extended attributes that a copy keeps (its access list among them):
  /// names and values, for give_final_permissions().
  std::vector<std::pair<std::string, std::string>> attributes;
  /// The permissions where the older file's access list cannot be given: its named users
  /// and groups lose their access, and the owning group keeps no more than it had.
  unsigned permissions_without_access_list = 0;
};

/// Finds where the output `path` goes, and opens it when it is written directly. Returns
/// 0, or the system's error number with what it met in `failure`.
int open_output(const std::string& path, OutputPlace& place, OutputFailure& failure);

/// Creates a new file for writing (and reading back) an output under a temporary name,
/// only where no file of that name exists (a link is not followed): readable by the user
/// alone, and on Windows hidden, until it is complete; it can be removed while open.
/// Returns 0, or the system's error number (EEXIST when the name is taken).
int create_new_temporary(const std::string& path, int& fd);

/// Gives the temporary file of an output the owner and group of the older file it is to
/// replace, as far as the user may give them.
void take_older_owner(int fd, const OutputPlace& place);

/// Gives a complete output, still open as `fd`, the older file's extended attributes and
/// the permissions that open_output() chose, as far as the system lets the user give them;
/// the permissions never end wider than the older file's.
void give_final_permissions(int fd, const OutputPlace& place);

/// The system's folder for temporary files, with its final separator.
std::string temporary_folder();

/// Copies a complete output, open as `from`, into the older file open as `older_fd` (see
/// OutputPlace::older_fd), which keeps its place, owner, permissions and access list.
/// Room for the new content is taken first, so that a disk too full for it leaves the
/// older file as it was. 0, or the system's error number.
int copy_over_older(int from, int older_fd);

/// How much of a system path is its folder, the final separator included (0 for a bare
/// name).
std::size_t folder_length(const std::string& path);

/// Puts a complete output in the place of `final_path`, at once. 0 or the error number.
int replace_file(const std::string& temporary_path, const std::string& final_path);

/// Removes a file; safe in a signal or console handler.
void remove_file(const char* path) noexcept;

/// Creates a new file for reading and appending, only where no file of that name exists
/// (a link is not followed). Returns 0, or the system's error number (EEXIST when taken).
int create_new_file(const std::string& path, int& fd);

/// The identity of an open file.
FileIdentity identity_of_open_file(int fd);

/// The local date and time now, as YYYYMMDD-HHMMSS.
std::string local_time_stamp();

/// Reads up to `size` bytes (some, at least one, unless at the end or on an error).
/// Returns how many, 0 at the end, -1 with errno set on an error.
long read_some(int fd, void* into, std::size_t size);

/// Writes up to `size` bytes; returns how many were written, or -1 with errno set.
long write_some(int fd, const void* data, std::size_t size);

/// Closes a file; 0, or the error number of a failed close.
int close_file(int fd);

/// Moves a file's offset to `offset` bytes from its start; false when it cannot.
bool seek_to(int fd, std::int64_t offset);

// ---- Standard streams and the console

/// True when standard output was closed when the program started (it is open on the
/// null device by the time main runs).
bool standard_output_was_closed();

/// True when the descriptor is the console or a terminal that a user types on and reads.
bool is_terminal(int fd);

/// Whether standard input is a file whose offset can be moved back.
bool standard_input_seekable();

/// Moves standard input's offset `count` bytes back, handing them to whoever reads next.
bool give_back_standard_input(std::size_t count);

/// Copies up to `size` bytes from the front of standard input into `into` without taking
/// them: the next read still finds them. Returns how many (at least one; blocks until then),
/// 0 at the end, or -1 with errno set: EINVAL where standard input cannot be looked into
/// (it is neither a pipe nor a socket of a byte stream), EAGAIN where it is non-blocking
/// and empty.
long look_at_standard_input(void* into, std::size_t size);

/// Waits until standard input, left non-blocking by whoever started the program, has
/// data or its end; false when that cannot be waited for.
bool wait_for_standard_input();

/// Bytes of memory that can be had without swapping.
std::uint64_t available_memory();

/// The name the program was started by, without folder (or ".exe").
std::string program_short_name();

// ---- The terminal of the line editor

/// What Terminal::read_key gives besides the bytes of characters (0 to 255).
enum Key {
  key_end_of_input = -1,  // the terminal has gone
  key_resumed = -3,       // continued after a stop: the line must be drawn afresh
  key_none = -100,        // a key that edits nothing
  key_left,
  key_right,
  key_up,
  key_down,
  key_home,
  key_end,
  key_delete,
};

/// The terminal behind standard input, in raw mode (keys one by one, unechoed, Ctrl-C
/// and Ctrl-Z keeping their meaning) for as long as the object lives; its mode comes back
/// when it goes, at exit, on a fatal signal or console event (registered by on_fatal_exit),
/// and during a stop.
class Terminal {
 public:
  Terminal();
  ~Terminal();
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  /// False when standard input is no terminal; nothing else may then be asked.
  bool active() const;
  /// The next key: a byte of a character (in the console's input code page), a Key, 13
  /// for Enter, 27 for a lone Escape.
  int read_key();
  /// Whether more keys wait already (a paste).
  bool keys_waiting();
  /// Columns on the screen.
  int width();
  /// True when standard output shows on this same screen: the prompt is there already.
  bool shows_console();
  /// Sends text and control sequences to the screen.
  void draw(std::string_view bytes);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

/// Installs what runs the work registered by on_fatal_exit() when the program is ended
/// from outside, and what stops and continues the editor cleanly.
/// Runs at program start; a signal that is ignored, or already handled, is left as it is.
void install_signal_handlers();

// ---- Work done when the program is ended from outside

/// Registers `action(argument)` to run when the program is ended by a fatal signal (Linux)
/// or by Ctrl-C, Ctrl-Break or its console closing (Windows), before it ends; the action
/// must be safe there (a signal handler, or on Windows another thread). Returns the
/// registration for cancel_fatal_exit(), or -1 when the list (eight places) is full.
int on_fatal_exit(void (*action)(void*), void* argument);

/// Takes back a registration of on_fatal_exit(); -1 is ignored.
void cancel_fatal_exit(int registration);

/// Runs every registered action once; called by the platform's handlers of fatal signals
/// and console events. Safe in a signal handler.
void run_fatal_exit_actions() noexcept;

}  // namespace kit::platform
