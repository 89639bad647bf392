// The recording of a device: the bytes that the serial port sends, appended to a new file
// as they arrive and read back while it grows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace pwmscope {

/// Why a recording is not made over a file of its name.
inline constexpr std::string_view exists_already =
    "exists already; the recording needs a new file (--record)";

/// A file that takes bytes as they arrive, such as the recording of a device: always a new
/// file (an existing one is never written over), written straight through rather than
/// under a temporary name, so that what arrived stays whatever ends the program, and read
/// back from while it grows. Appends come from one thread, reads back from another.
class Recording {
 public:
  Recording() = default;
  ~Recording() { close(); }
  Recording(const Recording&) = delete;
  Recording& operator=(const Recording&) = delete;

  /// Creates `name`. Returns an empty text, or why it cannot, as told after the name:
  /// exists_already, or kit::cannot("create", the reason). A name that the system keeps
  /// for a device is refused as every output's is, before anything opens it.
  std::string create(std::string_view name);

  /// Creates a new file named after the local time, STEM-YYYYMMDD-HHMMSS followed by
  /// `extension`; when a run in the same second has it already, -2, -3 and so on follow
  /// the time. Returns what create() returns.
  std::string create_dated(std::string_view stem, std::string_view extension);

  /// Creates BASE followed by `extension`, or when that exists BASE-2, BASE-3 and so on
  /// (up to 1000). Returns what create() returns.
  std::string create_numbered(std::string_view base, std::string_view extension);

  /// The name it was created by.
  const std::string& name() const { return name_; }

  /// Whether `other` leads to this very file, by whatever spelling, folder link or link.
  bool is(std::string_view other) const;

  /// Appends all of `bytes`. Returns 0, or the system's error number (ENOSPC for a write
  /// that stored less).
  int append(std::string_view bytes);

  /// Bytes stored by the appends so far.
  std::uint64_t stored() const { return stored_; }

  /// Reads up to `size` bytes from byte `offset` (counting from 0) of what is stored.
  /// Returns how many, 0 past the end, -1 on an error.
  long read_back(std::uint64_t offset, char* into, std::size_t size);

  /// Closes it. Returns 0, or the error number of a close that failed.
  int close();

  /// Closes it and removes the file: a recording that was never used.
  void discard();

 private:
  int create_new(std::string_view name, const std::string& path);

  std::string name_;
  int fd_ = -1;       // appends
  int read_fd_ = -1;  // reads back
  std::uint64_t stored_ = 0;
};

}  // namespace pwmscope
