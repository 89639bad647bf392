// The file table: open files named by numbers 1 to 255, byte-exact reads, text-mode
// line reading, and the buffered writes that carry the print operations.
//
// Every operation returns a status code and never prints. Failures that a user must
// hear about (an open that fails, a write that stores less) are also recorded with the
// file name and the system's reason, for the tool to report (see report_file_failures).
//
// Built on the platform, the string operations and the item cutter; the console above
// (console.h) writes through it, and it knows nothing of the console.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace kit {

/// Status codes of every file operation.
enum Status : int {
  status_ok = 0,
  status_bad_call = 1,     // number outside 1..255, already open (open), not open (others)
  status_cannot_open = 2,  // missing, unreadable, not creatable, or the file being read
  status_short_write = 3,  // a write stored fewer bytes than asked
};

enum class FileMode {
  binary,  // existing file, read byte by byte
  input,   // existing file, read as text lines (CR LF reads as LF, byte 26 ends it)
  output,  // created or emptied, written byte for byte
};

constexpr int max_file_number = 255;
constexpr std::size_t file_buffer_size = 8192;

/// Maps a DOS-style name onto this system: a drive prefix such as "c:\" or "C:/" means
/// the current folder, and "\" as well as "/" separate folders.
std::string native_path(std::string_view name);

/// The name of a tool's output, made from its input's name: the last characters of `name`,
/// as many as `ending` has (an ASCII text), replaced by `ending` (data.bin and "_" give
/// data.bi_, cap.bin and "Txt" give cap.Txt); a name of no more characters than `ending`
/// gives `ending` alone. On Linux a character is a byte; on Windows a whole character as
/// the user reads the name, so that 数据 and "_" give 数_.
std::string output_name(std::string_view name, std::string_view ending);

/// How many characters a name has, as output_name counts them: bytes on Linux, whole
/// characters on Windows (数据 has two), so that a name too short to be a file is the same
/// name the user sees as too short.
std::size_t name_length(std::string_view name);

/// True when both names lead to one file: the same path spelt two ways (whether or not
/// the file exists yet), or one existing file through links or letter case.
bool same_file(std::string_view a, std::string_view b);

/// Opens `name` under `number`. Output mode refuses a file that is open for reading
/// under another number, so a tool never empties its own input. A regular output file
/// is written under a temporary name beside it (beside a link's target), readable by the
/// user alone, and takes its place when closed; an existing file whose folder takes no
/// new file is refused rather than written in place. A link in a shared folder (sticky
/// and writable by all) that belongs to another user than the folder's owner or the
/// user is refused, as the kernel's protected-links rule has it. Devices and pipes are
/// written directly.
int file_open(std::string_view name, FileMode mode, int number);

/// Flushes, closes and frees the slot; status 3 when buffered bytes could not be stored.
/// A complete output replaces any older file of its name, whose owner, group and
/// permissions it takes as far as the user may give them (a hard link's other names keep
/// the older content). After a failed write, or when a file open for reading at the same
/// time failed while being read, the temporary file goes, the older file stays as it
/// was, and the status is 3.
int file_close(int number);

/// True when nothing more can be read: binary mode at or past the size at open (or, for a
/// pipe, a device or a kernel file, whose size says nothing, when the next read would
/// meet the end), input mode when the next read would meet the end or a byte 26, and
/// always for a free number.
bool at_end(int number);

/// Replaces `line` with the next text line of an input-mode file, without its line end.
/// A free number gives status 1 and leaves `line` unchanged.
int read_line(int number, std::string& line);

/// Reads the next string item of an input-mode file: the rules of input_text applied to
/// the file's text (commas and line ends end an item, double quotes group, 4096 at most).
std::string read_item(int number);

/// Reads the next bytes of a binary-mode file into `target`, as many as fit: fewer only
/// at the end of the file. Returns how many it read; 0 for a free number or another mode.
std::size_t read_block(int number, std::span<unsigned char> target);

/// Reads a binary-mode file from where it stands to its end, a block at a time into
/// `buffer`, and hands each block to `take` as a std::span<const unsigned char>: the whole
/// buffer, fewer bytes only at the end. A read that takes nothing (a file cut while being
/// read) ends it as well.
template <class Take>
void read_blocks(int number, std::span<unsigned char> buffer, Take&& take) {
  while (!at_end(number)) {
    std::size_t got = read_block(number, buffer);
    if (got == 0) return;
    take(std::span<const unsigned char>(buffer.data(), got));
  }
}

/// Writes bytes unchanged to an output-mode file and keeps its output column. Whole
/// buffers go to the file at once; the rest waits in the file's buffer.
int write_bytes(int number, std::string_view bytes);

/// Reads up to `count` bytes at the current position (or first moves to byte `position`,
/// counting from 1, when it is positive); bytes past the end are set to zero. A free
/// number reads nothing and leaves the target as it was.
int get_bytes(int number, std::int64_t position, void* target, std::size_t count);

/// Reads up to capacity - 1 bytes as get_bytes does and puts a zero byte after them.
int get_fixed_text(int number, std::int64_t position, char* field, std::size_t capacity);

/// What a tool says of an output that would overwrite a file the run needs: its input, or
/// a recording it is making.
std::string overwrite_refusal();

/// True when `output_name` leads to a file open for reading: writing it would destroy
/// the input. The refusal (overwrite_refusal()) is then recorded as a failure of
/// `output_name`. Tools that must not even read such an input ask before they open their
/// output.
bool refuse_output_over_input(std::string_view output_name);

}  // namespace kit
