// Pieces of the file table that no tool calls: shared by the kit's own files (the
// console's column, the reports of file failures), and open to its tests, fuzz targets
// and benches. Tools include kit/files.h only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "kit/files.h"

namespace kit {

/// Removes the temporary files of outputs not yet complete; safe in a signal handler. It
/// runs by itself when the program is ended from outside (platform::on_fatal_exit).
void remove_unfinished_outputs() noexcept;

/// Closes every open slot (used by tests; at program end, outputs still open are
/// unfinished and are removed instead).
void close_all_files();

/// get_bytes at the current position, returning how many bytes it really read (the
/// rest of the target is zero): fewer than `count` only at the end of the file.
std::size_t get_bytes_counted(int number, void* target, std::size_t count);

/// get_fixed_text at the current position, returning how many bytes it really read
/// (a zero byte read from the file counts, though it ends the field's text).
std::size_t get_fixed_text_counted(int number, char* field, std::size_t capacity);

/// The file's length when it was opened (0 for output mode, a free number, or a file
/// whose size says nothing about its content, such as a pipe). It stays the same when the
/// file is cut while being read.
std::int64_t size_at_open(int number);

/// Bytes read so far from a binary-mode file (0 for other modes or a free number): the
/// way to tell how many bytes a get_bytes or get_fixed_text call really read.
std::int64_t file_position(int number);

/// The output column of an open file (characters since the last CR or LF), or 0.
std::int64_t file_column(int number);

/// One failure a user must be told of: the file as named by the tool and what went wrong.
struct FileFailure {
  std::string name;
  std::string message;  // as kit::cannot() words it, or "changed while being read: ..."
};

/// Failures recorded since the last call, oldest first; the list is emptied.
std::vector<FileFailure> take_file_failures();

/// True when any failure has been recorded since the program started.
bool any_file_failure();

/// Forgets every failure recorded so far, as at the program's start.
void forget_file_failures();

}  // namespace kit
