// The file table: opening in three modes, buffered byte reads, text-mode lines and items,
// byte-exact writes, and the record of failures for the tools to report.

#include "kit/files.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "kit/console_internal.h"
#include "kit/items.h"

namespace kit {
namespace {

struct Slot {
  FileMode mode = FileMode::binary;
  int number = 0;
  int fd = -1;
  std::string name;
  std::int64_t size_at_open = 0;
  // Whether size_at_open tells where the content ends: false for pipes, devices and the
  // kernel's files, which are read to their real end instead.
  bool sized = true;
  // Binary mode, sized: where reading stops. The size at open, or less once the file has
  // turned out to be cut while being read.
  std::int64_t content_end = 0;
  std::int64_t position = 0;  // bytes consumed so far (binary mode)
  std::int64_t pulled = 0;    // bytes taken from the file so far
  // Output mode: the column where buffer[0] lands; the column after the buffered bytes
  // is worked out only when asked for (see file_column), so writes need not look at them.
  std::int64_t column = 0;
  // Read side: [next, end) holds bytes not yet consumed.
  unsigned char* next = nullptr;
  unsigned char* end = nullptr;
  // Write side: [buffer, fill) holds bytes not yet stored.
  unsigned char* fill = nullptr;
  unsigned char* limit = nullptr;
  bool write_failed = false;
  bool source_ended = false;            // reading has met the end of the file or a byte 26
  std::uint64_t device = 0, inode = 0;  // identity of a file open for reading
  // Output written under a temporary name: where it goes when complete. Both empty for
  // an output written directly.
  std::string temporary_path, final_path;
  unsigned char buffer[file_buffer_size];
};

Slot* slots[max_file_number + 1] = {};

Slot* open_slot(int number) {
  return number >= 1 && number <= max_file_number ? slots[number] : nullptr;
}

struct FailureLog {
  std::vector<FileFailure> pending;
  bool any = false;
};

FailureLog& failures() {
  static FailureLog* log = new FailureLog;
  return *log;
}

void record_failure(std::string_view name, std::string message) {
  failures().pending.push_back({std::string(name), std::move(message)});
  failures().any = true;
}

std::string reason(int error) { return std::strerror(error); }

// The temporary files of outputs not yet complete, by file number, for a signal handler
// to remove: it may run between any two statements, so it sees each name either whole
// or not at all, and a name stays valid until its entry is cleared.
std::atomic<const char*> unfinished[max_file_number + 1];
static_assert(std::atomic<const char*>::is_always_lock_free);

// Removes the temporary file of an output that will not be completed. The descriptor
// stays open, so the writes that may still follow go nowhere.
void discard_temporary(Slot& slot) {
  if (slot.temporary_path.empty()) return;
  ::unlink(slot.temporary_path.c_str());
  unfinished[slot.number].store(nullptr);
  slot.temporary_path.clear();
  slot.final_path.clear();
}

// At program end every file is closed; an output the tool did not close is unfinished,
// and taking its place would put a cut file where the older one was.
void close_at_exit() {
  for (Slot* slot : slots) {
    if (slot && slot->mode == FileMode::output) discard_temporary(*slot);
  }
  close_all_files();
}

void close_everything_at_exit() {
  static bool registered = false;
  if (!registered) {
    registered = true;
    std::atexit(close_at_exit);
  }
}

// Under a file-size limit (ulimit -f) a write past it would end the program with
// SIGXFSZ; ignored, the write fails with EFBIG and is reported like a full disk.
void let_writes_past_the_size_limit_fail() {
  static bool done = false;
  if (done) return;
  done = true;
  struct sigaction current = {};
  if (::sigaction(SIGXFSZ, nullptr, &current) == 0 && current.sa_handler == SIG_DFL)
    ::signal(SIGXFSZ, SIG_IGN);
}

// The column after everything written so far, buffered bytes included.
std::int64_t output_column(const Slot& slot) {
  return column_after(slot.column, {reinterpret_cast<const char*>(slot.buffer),
                                    std::size_t(slot.fill - slot.buffer)});
}

// Stores bytes in an output file. After a failed write the slot drops what follows, so
// one full disk gives one report, not thousands.
int store(Slot& slot, const unsigned char* data, std::size_t size) {
  if (slot.write_failed) return status_short_write;
  while (size > 0) {
    ssize_t n = ::write(slot.fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      slot.write_failed = true;
      record_failure(slot.name, "cannot write: " + reason(n < 0 ? errno : ENOSPC));
      // The cut output will never take its place; its space is given back at once, for
      // the files that the tool still writes.
      discard_temporary(slot);
      return status_short_write;
    }
    data += n;
    size -= std::size_t(n);
  }
  return status_ok;
}

// Stores the bytes that wait in an output slot.
int flush_output(Slot& slot) {
  std::size_t size = std::size_t(slot.fill - slot.buffer);
  slot.column = output_column(slot);
  slot.fill = slot.buffer;
  return store(slot, slot.buffer, size);
}

// Reads the next bytes of a reading slot's file into `into`, `room` at most (room > 0);
// returns how many, 0 at the end. A binary file of known size is read up to its length
// at open, even when it has grown since; one that ends before it was cut while being
// read: what was read stands, the end moves there, and the tool must not report success.
std::size_t pull(Slot& slot, unsigned char* into, std::size_t room) {
  if (slot.source_ended) return 0;
  if (slot.mode == FileMode::binary && slot.sized) {
    std::int64_t left = slot.content_end - slot.pulled;
    if (left <= 0) {
      slot.source_ended = true;
      return 0;
    }
    room = std::size_t(std::min<std::int64_t>(std::int64_t(room), left));
  }
  ssize_t n;
  do {
    n = ::read(slot.fd, into, room);
  } while (n < 0 && errno == EINTR);
  if (n > 0) {
    slot.pulled += n;
    return std::size_t(n);
  }
  slot.source_ended = true;
  if (n < 0) record_failure(slot.name, "cannot read: " + reason(errno));
  bool cut_short =
      slot.sized && slot.pulled < slot.content_end && (n == 0 || slot.mode == FileMode::binary);
  if (cut_short) {
    record_failure(slot.name, "changed while being read: it ended after " +
                                  std::to_string(slot.pulled) + " of " +
                                  std::to_string(slot.size_at_open) + " bytes");
  }
  if (slot.sized) slot.content_end = std::min(slot.content_end, slot.pulled);
  return 0;
}

// Makes at least `count` unread bytes available in a reading slot, unless the source
// ends first. A byte 26 in input mode ends the text: the buffer never shows it.
bool ensure(Slot& slot, std::size_t count) {
  while (std::size_t(slot.end - slot.next) < count) {
    std::size_t kept = std::size_t(slot.end - slot.next);
    if (slot.next != slot.buffer) {
      std::memmove(slot.buffer, slot.next, kept);
      slot.next = slot.buffer;
      slot.end = slot.buffer + kept;
    }
    std::size_t n = pull(slot, slot.end, file_buffer_size - kept);
    if (n == 0) return false;
    unsigned char* fresh = slot.end;
    slot.end += n;
    if (slot.mode == FileMode::input) {
      if (auto* stop = static_cast<unsigned char*>(std::memchr(fresh, 26, n))) {
        slot.end = stop;
        slot.source_ended = true;
      }
    }
  }
  return true;
}

// Takes up to `count` bytes of a binary-mode slot: first what the buffer holds, then
// whole buffers' worth straight from the file, the rest through the buffer. Returns how
// many; fewer than `count` only at the end of the file.
std::size_t take_bytes(Slot& slot, unsigned char* out, std::size_t count) {
  std::size_t done = 0;
  while (done < count) {
    std::size_t held = std::size_t(slot.end - slot.next);
    if (held > 0) {
      std::size_t take = std::min(count - done, held);
      std::memcpy(out + done, slot.next, take);
      slot.next += take;
      done += take;
    } else if (count - done >= file_buffer_size) {
      std::size_t n = pull(slot, out + done, count - done);
      if (n == 0) break;
      done += n;
    } else if (!ensure(slot, 1)) {
      break;
    }
  }
  slot.position += std::int64_t(done);
  return done;
}

// The characters of an input-mode file after text-mode translation (CR LF reads as LF).
struct TextSource {
  Slot& slot;
  int peek(std::size_t ahead) {
    // Each translated character takes at most two raw bytes.
    ensure(slot, 2 * ahead + 2);
    const unsigned char* at = slot.next;
    for (std::size_t i = 0;; ++i) {
      if (at >= slot.end) return -1;
      int c = *at;
      std::size_t width = (c == '\r' && at + 1 < slot.end && at[1] == '\n') ? 2 : 1;
      if (i == ahead) return width == 2 ? '\n' : c;
      at += width;
    }
  }
  void skip() {
    ensure(slot, 2);
    if (slot.next >= slot.end) return;
    if (*slot.next == '\r' && slot.next + 1 < slot.end && slot.next[1] == '\n') ++slot.next;
    ++slot.next;
  }
  // The characters ahead that text mode leaves as they are: the buffered bytes before
  // the next CR.
  std::string_view run() {
    if (slot.next == slot.end && !ensure(slot, 1)) return {};
    std::size_t size = std::size_t(slot.end - slot.next);
    if (const void* cr = std::memchr(slot.next, '\r', size))
      size = std::size_t(static_cast<const unsigned char*>(cr) - slot.next);
    return {reinterpret_cast<const char*>(slot.next), size};
  }
  void skip_run(std::size_t count) { slot.next += count; }
};

bool reads(const Slot& slot) { return slot.mode != FileMode::output; }

}  // namespace

std::string native_path(std::string_view name) {
  if (name.size() >= 2 && std::isalpha(static_cast<unsigned char>(name[0])) && name[1] == ':') {
    name.remove_prefix(2);
    if (!name.empty() && (name[0] == '\\' || name[0] == '/')) name.remove_prefix(1);
  }
  std::string path(name);
  std::replace(path.begin(), path.end(), '\\', '/');
  return path;
}

bool same_file(std::string_view a, std::string_view b) {
  struct stat first, second;
  if (::stat(native_path(a).c_str(), &first) != 0) return false;
  if (::stat(native_path(b).c_str(), &second) != 0) return false;
  return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

namespace {

// The folder part of a path, with its final "/" ("" for a bare name).
std::string folder_of(const std::string& path) {
  std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// Where an output name leads: through symbolic links to the file they name, which need
// not exist yet (a dangling link creates its target, as open() would). Returns 0 or
// the system's error.
int follow_links(std::string path, std::string& resolved) {
  for (int hops = 0; hops < 40; ++hops) {
    struct stat info;
    if (::lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) {
      resolved = path;
      return 0;
    }
    char target[PATH_MAX];
    ssize_t length = ::readlink(path.c_str(), target, sizeof target);
    if (length < 0) return errno;
    if (std::size_t(length) == sizeof target) return ENAMETOOLONG;
    std::string next(target, std::size_t(length));
    path = next.front() == '/' ? next : folder_of(path) + next;
  }
  return ELOOP;
}

// Creates a fresh file beside `final_path` that no one else uses: hidden, named after
// the output, with a random part. Mode 0666 less the umask, as open() gives a new file.
// The name is listed as unfinished before the file exists, so that no signal can come
// between its creation and its listing.
int create_temporary(Slot& slot, const std::string& final_path) {
  std::string folder = folder_of(final_path);
  // Long names are cut so that the temporary name still fits in a folder entry.
  std::string base = final_path.substr(folder.size()).substr(0, 200);
  static const char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  for (int attempt = 0; attempt < 100; ++attempt) {
    unsigned char random[8] = {};
    if (::getrandom(random, sizeof random, GRND_NONBLOCK) != ssize_t(sizeof random)) {
      std::uint64_t mix = std::uint64_t(::getpid()) * 0x9E3779B97F4A7C15u + std::uint64_t(attempt);
      std::memcpy(random, &mix, sizeof random);
    }
    std::string tag;
    for (unsigned char r : random) tag += letters[r % (sizeof letters - 1)];
    slot.temporary_path = folder + "." + base + "." + tag + ".tmp";
    unfinished[slot.number].store(slot.temporary_path.c_str());
    int fd = ::open(slot.temporary_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) return fd;
    int error = errno;
    unfinished[slot.number].store(nullptr);
    slot.temporary_path.clear();
    if (error != EEXIST) {
      errno = error;
      return -1;
    }
  }
  errno = EEXIST;
  return -1;
}

// A file mounted over another one (a bind mount of a single file) cannot be replaced
// by a rename; it is written in place.
bool is_mount_point(const std::string& path) {
  struct statx info;
  if (::statx(AT_FDCWD, path.c_str(), 0, STATX_BASIC_STATS, &info) != 0) return false;
  return (info.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) &&
         (info.stx_attributes & STATX_ATTR_MOUNT_ROOT);
}

// Opens an output. A regular file (or a new one) is written under a temporary name and
// takes its place when complete, so a failure or a second run at the same time never
// leaves a cut or mixed file; devices, pipes, folders and mounted files are opened
// directly, as they are not replaced. Returns 0 or the system's error.
int open_output(Slot& slot, const std::string& path) {
  std::string target;
  if (int error = follow_links(path, target)) return error;
  struct stat existing;
  bool exists = ::stat(target.c_str(), &existing) == 0;
  bool direct = (exists && (!S_ISREG(existing.st_mode) || is_mount_point(target))) ||
                target.empty() || target.back() == '/';
  if (!direct) {
    // A file the user may not write stays protected, as it would be from open().
    if (exists && ::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) return errno;
    slot.fd = create_temporary(slot, target);
    if (slot.fd >= 0) {
      if (exists) {
        // The new file takes the place of the old one with its owner and permissions
        // (the owner only where the system lets us).
        if (::fchown(slot.fd, existing.st_uid, existing.st_gid) != 0) {
          // Not ours to give away: the file stays ours.
        }
        ::fchmod(slot.fd, existing.st_mode & 07777);
      }
      slot.final_path = std::move(target);
      return 0;
    }
    // A writable file in a folder where nothing can be created is written in place.
    if (!exists || (errno != EACCES && errno != EPERM && errno != EROFS)) return errno;
  }
  slot.fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  return slot.fd < 0 ? errno : 0;
}

// Whether the length of a file opened for reading tells where its content ends. Pipes
// and devices report 0; the kernel's files under /proc report 0 and those under /sys a
// page, whatever they hold.
bool has_meaningful_size(int fd, const struct stat& info) {
  if (!S_ISREG(info.st_mode) || info.st_size == 0) return false;
  struct statfs system;
  if (::fstatfs(fd, &system) != 0) return true;
  return system.f_type != PROC_SUPER_MAGIC && system.f_type != SYSFS_MAGIC;
}

}  // namespace

int file_open(std::string_view name, FileMode mode, int number) {
  if (number < 1 || number > max_file_number || slots[number]) return status_bad_call;
  if (mode != FileMode::binary && mode != FileMode::input && mode != FileMode::output)
    return status_bad_call;
  std::string path = native_path(name);
  auto slot = std::make_unique<Slot>();
  slot->mode = mode;
  slot->number = number;
  slot->name = std::string(name);

  if (mode == FileMode::output) {
    if (refuse_output_over_input(name)) return status_cannot_open;
    let_writes_past_the_size_limit_fail();
    if (int error = open_output(*slot, path)) {
      record_failure(name, "cannot create: " + reason(error));
      return status_cannot_open;
    }
    slot->fill = slot->buffer;
    slot->limit = slot->buffer + file_buffer_size;
  } else {
    slot->fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (slot->fd < 0) {
      record_failure(name, "cannot open: " + reason(errno));
      return status_cannot_open;
    }
    struct stat info;
    int error = ::fstat(slot->fd, &info) != 0 ? errno : S_ISDIR(info.st_mode) ? EISDIR : 0;
    if (error) {
      ::close(slot->fd);
      record_failure(name, "cannot open: " + reason(error));
      return status_cannot_open;
    }
    slot->sized = has_meaningful_size(slot->fd, info);
    slot->size_at_open = slot->sized ? std::int64_t(info.st_size) : 0;
    slot->content_end = slot->size_at_open;
    slot->device = std::uint64_t(info.st_dev);
    slot->inode = std::uint64_t(info.st_ino);
    slot->next = slot->end = slot->buffer;
  }
  close_everything_at_exit();
  slots[number] = slot.release();
  return status_ok;
}

int file_close(int number) {
  Slot* slot = open_slot(number);
  if (!slot) return status_bad_call;
  // The slot leaves the table first, so that nothing reaches it while it goes.
  slots[number] = nullptr;
  int status = status_ok;
  if (slot->mode == FileMode::output) {
    status = flush_output(*slot);
    if (::close(slot->fd) != 0 && !slot->write_failed) {
      record_failure(slot->name, "cannot write: " + reason(errno));
      slot->write_failed = true;
      status = status_short_write;
    }
    if (slot->write_failed) {
      discard_temporary(*slot);
    } else if (!slot->temporary_path.empty()) {
      // Complete: the output takes the place of any older file of its name at once.
      if (::rename(slot->temporary_path.c_str(), slot->final_path.c_str()) != 0) {
        record_failure(slot->name, "cannot create: " + reason(errno));
        status = status_cannot_open;
        ::unlink(slot->temporary_path.c_str());
      }
      unfinished[number].store(nullptr);
    }
  } else {
    ::close(slot->fd);
  }
  delete slot;
  return status;
}

void remove_unfinished_outputs() noexcept {
  for (std::atomic<const char*>& name : unfinished) {
    if (const char* path = name.exchange(nullptr)) ::unlink(path);
  }
}

void close_all_files() {
  for (int number = 1; number <= max_file_number; ++number) file_close(number);
}

bool at_end(int number) {
  Slot* slot = open_slot(number);
  if (!slot || slot->mode == FileMode::output) return true;
  if (slot->mode == FileMode::binary && slot->sized) return slot->position >= slot->content_end;
  // Input mode, and binary files whose size says nothing: look one byte ahead.
  return slot->next == slot->end && !ensure(*slot, 1);
}

int read_line(int number, std::string& line) {
  Slot* slot = open_slot(number);
  if (!slot || slot->mode != FileMode::input) return status_bad_call;
  line.clear();
  bool line_feed = false;
  while (slot->next < slot->end || ensure(*slot, 1)) {
    std::size_t available = std::size_t(slot->end - slot->next);
    auto* lf = static_cast<unsigned char*>(std::memchr(slot->next, '\n', available));
    if (lf) {
      line.append(reinterpret_cast<const char*>(slot->next), std::size_t(lf - slot->next));
      slot->next = lf + 1;
      line_feed = true;
      break;
    }
    line.append(reinterpret_cast<const char*>(slot->next), available);
    slot->next = slot->end;
  }
  // Raw CR LF reads as LF, and one more CR before that LF is dropped with it; a line
  // cut by the end of the file loses a CR that is the file's very last byte.
  int crs_to_drop = line_feed ? 2 : 1;
  while (crs_to_drop-- > 0 && !line.empty() && line.back() == '\r') line.pop_back();
  return status_ok;
}

std::string read_item(int number) {
  Slot* slot = open_slot(number);
  if (!slot || slot->mode != FileMode::input) return {};
  TextSource source{*slot};
  return items::cut(source, items::Kind::text).text;
}

std::int64_t size_at_open(int number) {
  Slot* slot = open_slot(number);
  return slot && slot->mode != FileMode::output ? slot->size_at_open : 0;
}

std::size_t read_block(int number, std::span<unsigned char> target) {
  Slot* slot = open_slot(number);
  if (!slot || slot->mode != FileMode::binary) return 0;
  return take_bytes(*slot, target.data(), target.size());
}

int write_bytes(int number, std::string_view text) {
  Slot* slot = open_slot(number);
  if (!slot || slot->mode != FileMode::output) return status_bad_call;
  const auto* data = reinterpret_cast<const unsigned char*>(text.data());
  std::size_t size = text.size();
  std::size_t room = std::size_t(slot->limit - slot->fill);
  if (size > room) {
    // The buffer is filled and stored; whole buffers' worth then go straight to the
    // file, and the rest waits in the buffer as a short write would.
    std::memcpy(slot->fill, data, room);
    slot->fill += room;
    data += room;
    size -= room;
    flush_output(*slot);
    std::size_t whole = size - size % file_buffer_size;
    if (whole > 0) {
      slot->column = column_after(slot->column, {reinterpret_cast<const char*>(data), whole});
      store(*slot, data, whole);
      data += whole;
      size -= whole;
    }
  }
  if (size <= 16) {
    // Most prints are a few bytes: copied by hand, they cost less than a call to memcpy.
    for (std::size_t i = 0; i < size; ++i) slot->fill[i] = data[i];
  } else {
    std::memcpy(slot->fill, data, size);
  }
  slot->fill += size;
  return slot->write_failed ? status_short_write : status_ok;
}

namespace {

// Moves a binary-mode slot to byte `position` (counting from 1).
bool seek(Slot& slot, std::int64_t position) {
  if (::lseek(slot.fd, position - 1, SEEK_SET) < 0) return false;
  slot.position = position - 1;
  slot.pulled = position - 1;
  slot.next = slot.end = slot.buffer;
  slot.source_ended = false;
  return true;
}

// Fills a field of `capacity` bytes (at least 1): the bytes read, then zeros. The zero
// that ends the text comes right after the bytes read, so a field that a read at the end
// of the file leaves short keeps its last byte. Returns how many bytes were read.
std::size_t take_field(Slot& slot, char* field, std::size_t capacity) {
  std::size_t want = capacity - 1;
  std::size_t done = take_bytes(slot, reinterpret_cast<unsigned char*>(field), want);
  std::memset(field + done, 0, want - done);
  field[done] = '\0';
  return done;
}

}  // namespace

int get_bytes(int number, std::int64_t position, void* target, std::size_t count) {
  Slot* slot = open_slot(number);
  if (!slot || slot->mode != FileMode::binary) return status_bad_call;
  if (position > 0 && !seek(*slot, position)) return status_bad_call;
  auto* out = static_cast<unsigned char*>(target);
  std::size_t done = take_bytes(*slot, out, count);
  std::memset(out + done, 0, count - done);
  return status_ok;
}

// The zero byte goes right after the bytes read; the rest of the field is zero already.
int get_fixed_text(int number, std::int64_t position, char* field, std::size_t capacity) {
  Slot* slot = open_slot(number);
  if (!slot || slot->mode != FileMode::binary || capacity == 0) return status_bad_call;
  if (position > 0 && !seek(*slot, position)) return status_bad_call;
  take_field(*slot, field, capacity);
  return status_ok;
}

std::size_t get_bytes_counted(int number, void* target, std::size_t count) {
  Slot* slot = open_slot(number);
  if (!slot || slot->mode != FileMode::binary) return 0;
  auto* out = static_cast<unsigned char*>(target);
  std::size_t done = take_bytes(*slot, out, count);
  std::memset(out + done, 0, count - done);
  return done;
}

std::size_t get_fixed_text_counted(int number, char* field, std::size_t capacity) {
  if (capacity == 0) return 0;
  Slot* slot = open_slot(number);
  if (!slot || slot->mode != FileMode::binary) return 0;
  return take_field(*slot, field, capacity);
}

std::int64_t file_position(int number) {
  Slot* slot = open_slot(number);
  return slot && slot->mode == FileMode::binary ? slot->position : 0;
}

bool refuse_output_over_input(std::string_view output_name) {
  struct stat existing;
  if (::stat(native_path(output_name).c_str(), &existing) != 0) return false;
  for (Slot* other : slots) {
    if (other && reads(*other) && other->device == std::uint64_t(existing.st_dev) &&
        other->inode == std::uint64_t(existing.st_ino)) {
      record_failure(output_name, "cannot create: it is the file being read");
      return true;
    }
  }
  return false;
}

std::int64_t file_column(int number) {
  Slot* slot = open_slot(number);
  return slot && slot->mode == FileMode::output ? output_column(*slot) : 0;
}

std::vector<FileFailure> take_file_failures() {
  std::vector<FileFailure> taken;
  taken.swap(failures().pending);
  return taken;
}

bool any_file_failure() { return failures().any; }

}  // namespace kit
