// The file table: opening in three modes, buffered byte reads, text-mode lines and items,
// byte-exact writes, and the record of failures for the tools to report.

#include "kit/files.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>

#include "kit/files_internal.h"
#include "kit/items.h"
#include "kit/platform.h"
#include "kit/text.h"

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
  bool source_ended = false;  // reading has met the end of the file or a byte 26
  bool read_failed = false;   // a read failed, or the file turned out cut while being read
  // Output mode: a file open for reading at the same time failed while being read, so
  // this output may be made of a cut input and must not take the place of an older file.
  bool input_failed = false;
  platform::FileIdentity identity;  // of a file open for reading
  // Output written under a temporary name; empty for an output written directly.
  std::string temporary_path;
  // Where the output goes when complete (final_path), what it takes from the older file,
  // and an older file that no rename can replace, into which it is copied instead
  // (older_fd).
  platform::OutputPlace place;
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

// The temporary files of outputs not yet complete, by file number, for a signal handler
// to remove: it may run between any two statements, so it sees each name either whole
// or not at all, and a name stays valid until its entry is cleared.
std::atomic<const char*> unfinished[max_file_number + 1];
static_assert(std::atomic<const char*>::is_always_lock_free);

// The unfinished outputs go when the program is ended from outside; registered before the
// first temporary file is made.
void remove_unfinished_outputs_on_fatal_exit() {
  static const bool registered =
      platform::on_fatal_exit([](void*) { remove_unfinished_outputs(); }, nullptr) >= 0;
  (void)registered;
}

// A random part for temporary names. The name's only promise is to be new, which the
// exclusive creation keeps; the randomness makes a second run beside this one, or a name
// that someone else chose on purpose, unlikely to be met, so the clock and a count mix in
// where the system gives no random numbers.
std::string random_tag() {
  static std::uint64_t count = 0;
  std::uint64_t mix = std::uint64_t(std::chrono::steady_clock::now().time_since_epoch().count()) ^
                      (++count * 0xBF58476D1CE4E5B9u);
  try {
    std::random_device device;
    mix ^= (std::uint64_t(device()) << 32) | device();
  } catch (const std::exception&) {
    // No random device: the clock and the count stand alone.
  }
  mix *= 0x9E3779B97F4A7C15u;
  static const char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::string tag;
  for (int i = 0; i < 8; ++i, mix >>= 8) tag += letters[(mix & 0xFF) % (sizeof letters - 1)];
  return tag;
}

// Creates a fresh file in `folder` that no one else uses: hidden, named after the output
// `final_path` with a random part. The name is listed as unfinished before the file
// exists, so that no signal can come between its creation and its listing. Returns 0 or
// the system's error number.
int create_temporary(const std::string& folder, const std::string& final_path,
                     std::string& temporary_path, std::atomic<const char*>& unfinished, int& fd) {
  std::string base = final_path.substr(platform::folder_length(final_path));
  // Short enough for a folder entry of any file system, and cut between two characters.
  std::size_t cut = std::min<std::size_t>(base.size(), 200);
  while (cut > 0 && cut < base.size() && (static_cast<unsigned char>(base[cut]) & 0xC0) == 0x80)
    --cut;
  base.resize(cut);
  remove_unfinished_outputs_on_fatal_exit();
  for (int attempt = 0; attempt < 100; ++attempt) {
    temporary_path = folder + "." + base + "." + random_tag() + ".tmp";
    unfinished.store(temporary_path.c_str());
    int error = platform::create_new_temporary(temporary_path, fd);
    if (error == 0) return 0;
    unfinished.store(nullptr);
    temporary_path.clear();
    if (error != EEXIST) return error;
  }
  return EEXIST;
}

// Removes the temporary file of an output that will not be completed. The descriptor
// stays open, so the writes that may still follow go nowhere.
void discard_temporary(Slot& slot) {
  if (slot.temporary_path.empty()) return;
  platform::remove_file(slot.temporary_path.c_str());
  unfinished[slot.number].store(nullptr);
  slot.temporary_path.clear();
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
    long n = platform::write_some(slot.fd, data, size);
    if (n <= 0) {
      slot.write_failed = true;
      record_failure(slot.name, cannot("write", n < 0 ? errno : ENOSPC));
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

// An input that failed while being read spoils every output open beside it.
void mark_read_failure(Slot& slot) {
  slot.read_failed = true;
  for (Slot* other : slots) {
    if (other && other->mode == FileMode::output) other->input_failed = true;
  }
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
  long n = platform::read_some(slot.fd, into, room);
  if (n > 0) {
    slot.pulled += n;
    return std::size_t(n);
  }
  slot.source_ended = true;
  if (n < 0) {
    record_failure(slot.name, cannot("read", errno));
    mark_read_failure(slot);
  }
  bool cut_short =
      slot.sized && slot.pulled < slot.content_end && (n == 0 || slot.mode == FileMode::binary);
  if (cut_short) {
    record_failure(slot.name, "changed while being read: it ended after " +
                                  std::to_string(slot.pulled) + " of " +
                                  std::to_string(slot.size_at_open) + " bytes");
    mark_read_failure(slot);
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

// What the user is told of an output that could not be opened.
std::string output_refusal(int error, platform::OutputFailure failure) {
  switch (failure) {
    case platform::OutputFailure::beside:
      return cannot("create a file beside it", error);
    case platform::OutputFailure::link_of_other_user:
      return cannot("create", "it is a link owned by another user in a shared folder");
    case platform::OutputFailure::special_of_other_user:
      return cannot("create",
                    "it is a FIFO or other special file owned by another user in a shared folder");
    case platform::OutputFailure::create:
      break;
  }
  return cannot("create", error);
}

}  // namespace

std::string native_path(std::string_view name) { return platform::native_path(name); }

std::string output_name(std::string_view name, std::string_view ending) {
  std::size_t kept = platform::start_of_last_characters(name, ending.size());
  return std::string(name.substr(0, kept)).append(ending);
}

std::size_t name_length(std::string_view name) { return platform::character_count(name); }

bool same_file(std::string_view a, std::string_view b) {
  std::string first = native_path(a), second = native_path(b);
  if (std::filesystem::path(first).lexically_normal() ==
      std::filesystem::path(second).lexically_normal())
    return true;
  return platform::identity_of(first) == platform::identity_of(second);
}

namespace {

// Opens an output slot: written directly (a device, a pipe), or under a temporary name
// that takes the place of the final one when complete. Returns a status, with the
// failure recorded.
int open_output_slot(Slot& slot, const std::string& path) {
  // Checked before anything opens the name: opening a device may already reach it.
  if (std::string_view why = platform::output_name_refusal(path); !why.empty()) {
    record_failure(slot.name, cannot("create", why));
    return status_cannot_open;
  }
  if (refuse_output_over_input(slot.name)) return status_cannot_open;
  platform::OutputFailure failure = platform::OutputFailure::create;
  platform::OutputPlace& place = slot.place;
  std::atomic<const char*>& listed = unfinished[slot.number];
  int error = platform::open_output(path, place, failure);
  if (error == 0 && place.fd < 0) {
    std::string beside = place.final_path.substr(0, platform::folder_length(place.final_path));
    error = create_temporary(beside, place.final_path, slot.temporary_path, listed, slot.fd);
    // A file that is copied into rather than replaced may have its new content made
    // anywhere, the system's folder for temporary files too.
    if (error != 0 && place.older_fd >= 0) {
      error = create_temporary(platform::temporary_folder(), place.final_path, slot.temporary_path,
                               listed, slot.fd);
    }
    // An older file is never written in place instead: a failure or an interruption
    // would leave it cut.
    if (error != 0 && place.replaces) failure = platform::OutputFailure::beside;
  } else {
    slot.fd = place.fd;
  }
  if (error != 0) {
    if (place.older_fd >= 0) platform::close_file(place.older_fd);
    record_failure(slot.name, output_refusal(error, failure));
    return status_cannot_open;
  }
  if (!slot.temporary_path.empty() && place.older_fd < 0)
    platform::take_older_owner(slot.fd, place);
  for (Slot* other : slots) {
    if (other && reads(*other) && other->read_failed) slot.input_failed = true;
  }
  slot.fill = slot.buffer;
  slot.limit = slot.buffer + file_buffer_size;
  return status_ok;
}

// Opens a slot for reading, binary or text. Returns a status, with the failure recorded.
int open_reading_slot(Slot& slot, const std::string& path) {
  platform::InputFile file;
  if (int error = platform::open_input(path, file)) {
    record_failure(slot.name, cannot("open", error));
    return status_cannot_open;
  }
  slot.fd = file.fd;
  slot.sized = file.sized;
  slot.size_at_open = file.size;
  slot.content_end = file.size;
  slot.identity = file.identity;
  slot.next = slot.end = slot.buffer;
  return status_ok;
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
  int status =
      mode == FileMode::output ? open_output_slot(*slot, path) : open_reading_slot(*slot, path);
  if (status != status_ok) return status;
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
    int older_fd = slot->place.older_fd;
    bool complete = !slot->write_failed && !slot->input_failed && !slot->temporary_path.empty();
    if (complete && older_fd >= 0) {
      // The older file takes the complete content in place, and only now.
      if (int error = platform::copy_over_older(slot->fd, older_fd)) {
        record_failure(slot->name, cannot("write", error));
        slot->write_failed = true;
        status = status_short_write;
      }
    } else if (complete) {
      platform::give_final_permissions(slot->fd, slot->place);
    }
    int close_error = platform::close_file(slot->fd);
    if (older_fd >= 0) {
      int older_error = platform::close_file(older_fd);
      if (close_error == 0 && complete) close_error = older_error;
    }
    if (close_error != 0 && !slot->write_failed) {
      record_failure(slot->name, cannot("write", close_error));
      slot->write_failed = true;
      status = status_short_write;
    }
    if (slot->write_failed || slot->input_failed) {
      // An output made of an input that failed while being read is as incomplete as a
      // cut one: the older file stays.
      if (!slot->temporary_path.empty()) status = status_short_write;
      discard_temporary(*slot);
    } else if (older_fd >= 0) {
      // Copied into the older file: the temporary one has done its work.
      discard_temporary(*slot);
    } else if (!slot->temporary_path.empty()) {
      // Complete: the output takes the place of any older file of its name at once.
      if (int error = platform::replace_file(slot->temporary_path, slot->place.final_path)) {
        record_failure(slot->name, cannot("create", error));
        status = status_cannot_open;
        platform::remove_file(slot->temporary_path.c_str());
      }
      unfinished[number].store(nullptr);
    }
  } else {
    platform::close_file(slot->fd);
  }
  delete slot;
  return status;
}

void remove_unfinished_outputs() noexcept {
  for (std::atomic<const char*>& name : unfinished) {
    if (const char* path = name.exchange(nullptr)) platform::remove_file(path);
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
  if (!platform::seek_to(slot.fd, position - 1)) return false;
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

std::string overwrite_refusal() {
  return cannot("create", "it would overwrite a file this run needs");
}

bool refuse_output_over_input(std::string_view output_name) {
  platform::FileIdentity existing = platform::identity_of(native_path(output_name));
  if (!existing.known) return false;
  for (Slot* other : slots) {
    if (other && reads(*other) && other->identity == existing) {
      record_failure(output_name, overwrite_refusal());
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

void forget_file_failures() { failures() = FailureLog{}; }

}  // namespace kit
