// The kit on Linux: names with the drive prefix mapped to the current folder, outputs
// written beside their place and renamed into it, the standard streams made valid
// before main, the terminal in raw mode for the line editor, and the signals that end
// or stop a program, after which the user gets the terminal back as it was.

#include <acl/libacl.h>
#include <attr/libattr.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <poll.h>
#include <signal.h>
#include <sys/acl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysinfo.h>
#include <sys/vfs.h>
#include <sys/xattr.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <limits>

#include "kit/platform.h"

namespace kit::platform {

// ---- Errors

std::string error_text(int error) { return std::strerror(error); }

// ---- Names and files

std::string native_path(std::string_view name) {
  if (name.size() >= 2 && std::isalpha(static_cast<unsigned char>(name[0])) && name[1] == ':') {
    name.remove_prefix(2);
    if (!name.empty() && (name[0] == '\\' || name[0] == '/')) name.remove_prefix(1);
  }
  std::string path(name);
  std::replace(path.begin(), path.end(), '\\', '/');
  return path;
}

std::size_t start_of_last_characters(std::string_view name, std::size_t count) {
  return name.size() > count ? name.size() - count : 0;
}

std::size_t character_count(std::string_view name) { return name.size(); }

// Linux keeps no name from being a file: its devices live in /dev.
std::string_view output_name_refusal(const std::string&) { return {}; }

FileIdentity identity_of(const std::string& path) {
  struct stat info;
  if (::stat(path.c_str(), &info) != 0) return {};
  return {std::uint64_t(info.st_dev), std::uint64_t(info.st_ino), true};
}

int create_new_file(const std::string& path, int& fd) {
  fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC, 0644);
  return fd < 0 ? errno : 0;
}

// Readable by the user alone until it is complete (give_final_permissions), so that no
// one can open it and read on as it is written.
int create_new_temporary(const std::string& path, int& fd) {
  fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  return fd < 0 ? errno : 0;
}

std::size_t folder_length(const std::string& path) {
  std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? 0 : slash + 1;
}

FileIdentity identity_of_open_file(int fd) {
  struct stat info;
  if (::fstat(fd, &info) != 0) return {};
  return {std::uint64_t(info.st_dev), std::uint64_t(info.st_ino), true};
}

std::string local_time_stamp() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
  return stamp;
}

namespace {

// Whether the length of a file opened for reading tells where its content ends. Pipes
// and devices report 0; the kernel's files under /proc report 0 and those under /sys a
// page, whatever they hold.
bool has_meaningful_size(int fd, const struct stat& info) {
  if (!S_ISREG(info.st_mode) || info.st_size == 0) return false;
  struct statfs system;
  if (::fstatfs(fd, &system) != 0) return true;
  return system.f_type != PROC_SUPER_MAGIC && system.f_type != SYSFS_MAGIC;
}

// The folder part of a path, with its final "/" ("" for a bare name).
std::string folder_of(const std::string& path) {
  std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// The kernel's rules for protected links and FIFOs: in a sticky folder that everyone may
// write (such as /tmp), a link is followed, and a FIFO opened for an output, only when it
// belongs to the user or to the folder's owner. Another user could otherwise plant a link
// there that leads an output onto any file the user may write, or a FIFO that takes the
// output to that user's reader, or that hangs the tool with no reader at all. The tool
// keeps the rules whatever the system's own setting, and keeps the second for devices
// and sockets too.
bool planted_by_another_user(const std::string& path, const struct stat& info) {
  if (info.st_uid == ::geteuid()) return false;
  std::string folder = folder_of(path);
  struct stat folder_info;
  if (::stat(folder.empty() ? "." : folder.c_str(), &folder_info) != 0) return true;
  bool shared = (folder_info.st_mode & (S_ISVTX | S_IWOTH)) == (S_ISVTX | S_IWOTH);
  return shared && info.st_uid != folder_info.st_uid;
}

// Where an output name leads: through symbolic links to the file they name, which need
// not exist yet (a dangling link creates its target, as open() would). Returns 0 or
// the system's error, with `failure` set for a link the kernel would not follow.
int follow_links(std::string path, std::string& resolved, OutputFailure& failure) {
  for (int hops = 0; hops < 40; ++hops) {
    struct stat info;
    if (::lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) {
      resolved = path;
      return 0;
    }
    if (planted_by_another_user(path, info)) {
      failure = OutputFailure::link_of_other_user;
      return EACCES;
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

// A file mounted over another one (a bind mount of a single file) cannot be replaced
// by a rename; the complete output is copied into it instead.
bool is_mount_point(const std::string& path) {
  struct statx info;
  if (::statx(AT_FDCWD, path.c_str(), 0, STATX_BASIC_STATS, &info) != 0) return false;
  return (info.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) &&
         (info.stx_attributes & STATX_ATTR_MOUNT_ROOT);
}

// The umask, read without changing it: umask() tells it only by setting it, for a moment
// in which another thread would create its files with the wrong mode.
mode_t current_umask() {
  std::ifstream status("/proc/self/status");
  std::string key;
  while (status >> key) {
    unsigned value = 0;
    if (key == "Umask:" && status >> std::oct >> value) return mode_t(value);
    status.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
  }
  mode_t mask = ::umask(022);
  ::umask(mask);
  return mask;
}

// A file's access list beyond its mode, as an extended attribute.
constexpr std::string_view access_list_attribute = "system.posix_acl_access";

// The older file's extended attributes that a copy tool keeps, as far as the user may
// read them: its access list, and those that the system's list (/etc/xattr.conf) lets a
// copy keep; and the permissions to give where that access list cannot be given.
void read_attributes_a_copy_keeps(const std::string& path, OutputPlace& place) {
  ssize_t size = ::llistxattr(path.c_str(), nullptr, 0);
  if (size <= 0) return;
  std::string names(std::size_t(size), '\0');
  size = ::llistxattr(path.c_str(), names.data(), names.size());
  if (size <= 0) return;
  names.resize(std::size_t(size));
  for (std::size_t at = 0; at < names.size(); at = names.find('\0', at) + 1) {
    std::string name = names.c_str() + at;
    bool kept = name == access_list_attribute || attr_copy_check_permissions(name.c_str(), nullptr);
    if (!kept) continue;
    ssize_t length = ::lgetxattr(path.c_str(), name.c_str(), nullptr, 0);
    if (length < 0) continue;
    std::string value(std::size_t(length), '\0');
    length = ::lgetxattr(path.c_str(), name.c_str(), value.data(), value.size());
    if (length < 0) continue;
    value.resize(std::size_t(length));
    place.attributes.emplace_back(std::move(name), std::move(value));
  }
  // Where the access list names users or groups, the group bits of the mode are its
  // mask, which may give the owning group more than its own entry does.
  acl_t list = ::acl_get_file(path.c_str(), ACL_TYPE_ACCESS);
  if (!list) return;
  if (::acl_equiv_mode(list, nullptr) == 1) {
    unsigned owning_group = 0, mask = 7;
    acl_entry_t entry;
    for (int which = ACL_FIRST_ENTRY; ::acl_get_entry(list, which, &entry) == 1;
         which = ACL_NEXT_ENTRY) {
      acl_tag_t tag;
      acl_permset_t permissions;
      if (::acl_get_tag_type(entry, &tag) != 0 || ::acl_get_permset(entry, &permissions) != 0)
        continue;
      unsigned bits = (::acl_get_perm(permissions, ACL_READ) == 1 ? 4 : 0) |
                      (::acl_get_perm(permissions, ACL_WRITE) == 1 ? 2 : 0) |
                      (::acl_get_perm(permissions, ACL_EXECUTE) == 1 ? 1 : 0);
      if (tag == ACL_GROUP_OBJ) owning_group = bits;
      if (tag == ACL_MASK) mask = bits;
    }
    place.permissions_without_access_list = (place.permissions & ~070u) | (owning_group & mask)
                                                                              << 3;
  }
  ::acl_free(list);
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

}  // namespace

int open_input(const std::string& path, InputFile& file) {
  file.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (file.fd < 0) return errno;
  struct stat info;
  int error = ::fstat(file.fd, &info) != 0 ? errno : S_ISDIR(info.st_mode) ? EISDIR : 0;
  if (error) {
    ::close(file.fd);
    file.fd = -1;
    return error;
  }
  file.sized = has_meaningful_size(file.fd, info);
  file.size = file.sized ? std::int64_t(info.st_size) : 0;
  file.identity = {std::uint64_t(info.st_dev), std::uint64_t(info.st_ino), true};
  return 0;
}

// A regular file (or a new one) is written under a temporary name and takes its place
// when complete, so a failure or a second run at the same time never leaves a cut or
// mixed file; a file mounted over its name is written complete elsewhere first and then
// copied into it; devices, pipes and folders are opened directly, as they are not
// replaced, unless another user planted them in a shared folder.
int open_output(const std::string& path, OutputPlace& place, OutputFailure& failure) {
  failure = OutputFailure::create;
  let_writes_past_the_size_limit_fail();
  std::string target;
  if (int error = follow_links(path, target, failure)) return error;
  struct stat existing;
  bool exists = ::stat(target.c_str(), &existing) == 0;
  bool special = exists && !S_ISREG(existing.st_mode) && !S_ISDIR(existing.st_mode);
  // Decided before it is opened: opening a FIFO for writing waits for a reader.
  if (special && planted_by_another_user(target, existing)) {
    failure = OutputFailure::special_of_other_user;
    return EACCES;
  }
  bool direct = (exists && !S_ISREG(existing.st_mode)) || target.empty() || target.back() == '/';
  if (direct) {
    place.fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    return place.fd < 0 ? errno : 0;
  }
  if (exists && is_mount_point(target)) {
    // Opened now, so that a file the user may not write is refused before any work; not a
    // byte of it changes until the output is complete.
    place.older_fd = ::open(target.c_str(), O_WRONLY | O_CLOEXEC);
    if (place.older_fd < 0) return errno;
    place.replaces = true;
    place.final_path = std::move(target);
    return 0;
  }
  // A file the user may not write stays protected, as it would be from open().
  if (exists && ::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) return errno;
  place.replaces = exists;
  place.permissions = exists ? existing.st_mode & 07777 : 0666 & ~current_umask();
  place.permissions_without_access_list = place.permissions;
  if (exists) {
    place.owner = std::int64_t(existing.st_uid);
    place.group = std::int64_t(existing.st_gid);
    read_attributes_a_copy_keeps(target, place);
  }
  place.final_path = std::move(target);
  return 0;
}

void take_older_owner(int fd, const OutputPlace& place) {
  if (!place.replaces) return;
  // The new file takes the place of the old one with its owner and group where the
  // system lets the user give the file away; when the owner cannot be kept, the group
  // still is where the user belongs to it, so that its members keep their access.
  if (::fchown(fd, uid_t(place.owner), gid_t(place.group)) != 0 &&
      ::fchown(fd, uid_t(-1), gid_t(place.group)) != 0) {
    // Neither is ours to give: the file keeps the user's own group.
  }
}

void give_final_permissions(int fd, const OutputPlace& place) {
  // Best effort, as the owner: an attribute the user may not set (one of the system's,
  // trusted.*) is left out; an access list left out takes the access of the users and
  // groups that it named away, and gives the owning group no more than it had.
  bool access_list_given = true;
  for (const auto& [name, value] : place.attributes) {
    if (::fsetxattr(fd, name.c_str(), value.data(), value.size(), 0) != 0 &&
        name == access_list_attribute)
      access_list_given = false;
  }
  unsigned permissions =
      access_list_given ? place.permissions : place.permissions_without_access_list;
  ::fchmod(fd, mode_t(permissions));
}

std::string temporary_folder() {
  const char* folder = std::getenv("TMPDIR");
  std::string path = folder && folder[0] == '/' ? folder : "/tmp";
  if (path.back() != '/') path += '/';
  return path;
}

int copy_over_older(int from, int older_fd) {
  struct stat info;
  if (::fstat(from, &info) != 0) return errno;
  off_t size = info.st_size;
  // Another run copying into the same file waits until this copy is whole.
  ::flock(older_fd, LOCK_EX);
  int error = 0;
  if (size > 0 && ::fallocate(older_fd, FALLOC_FL_KEEP_SIZE, 0, size) != 0 && errno != EOPNOTSUPP &&
      errno != ENOSYS)
    error = errno;
  char block[1 << 16];
  for (off_t at = 0; error == 0 && at < size;) {
    ssize_t got = ::pread(from, block, sizeof block, at);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      error = got < 0 ? errno : EIO;
      break;
    }
    for (ssize_t done = 0; error == 0 && done < got;) {
      ssize_t put = ::pwrite(older_fd, block + done, std::size_t(got - done), at + done);
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0)
        error = put < 0 ? errno : ENOSPC;
      else
        done += put;
    }
    at += got;
  }
  if (error == 0 && ::ftruncate(older_fd, size) != 0) error = errno;
  ::flock(older_fd, LOCK_UN);
  return error;
}

int replace_file(const std::string& temporary_path, const std::string& final_path) {
  return ::rename(temporary_path.c_str(), final_path.c_str()) == 0 ? 0 : errno;
}

void remove_file(const char* path) noexcept { ::unlink(path); }

long read_some(int fd, void* into, std::size_t size) {
  ssize_t n;
  do {
    n = ::read(fd, into, size);
  } while (n < 0 && errno == EINTR);
  return long(n);
}

long write_some(int fd, const void* data, std::size_t size) {
  ssize_t n;
  do {
    n = ::write(fd, data, size);
  } while (n < 0 && errno == EINTR);
  return long(n);
}

int close_file(int fd) { return ::close(fd) == 0 ? 0 : errno; }

bool seek_to(int fd, std::int64_t offset) { return ::lseek(fd, off_t(offset), SEEK_SET) >= 0; }

// ---- Standard streams and the console

namespace {

bool standard_output_closed_at_start = false;

// Runs before main, ahead of the program's own initialisers. A standard stream
// that the caller closed is opened on /dev/null, so that no file the tool opens later can
// take descriptor 0, 1 or 2 and receive console text or be read as typed input. A
// standard output found closed is remembered: the console text is lost, which the tool
// must tell by its exit status. SIGPIPE is ignored, so that a reader that stops reading
// the console turns into a failed write (EPIPE) instead of ending the tool in the middle
// of an output file.
__attribute__((constructor(101))) void prepare_standard_streams() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    if (fd == 1) standard_output_closed_at_start = true;
    // The lower descriptors are valid by now, so the lowest free one is `fd` itself.
    int opened = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (opened < 0) opened = open("/", O_PATH);  // no /dev/null: a slot that does no I/O
    if (opened >= 0 && opened != fd) {
      dup2(opened, fd);
      close(opened);
    }
  }
  signal(SIGPIPE, SIG_IGN);
}

}  // namespace

bool standard_output_was_closed() { return standard_output_closed_at_start; }

bool is_terminal(int fd) { return ::isatty(fd) == 1; }

bool standard_input_seekable() {
  struct stat info;
  bool file = fstat(0, &info) == 0 && (S_ISREG(info.st_mode) || S_ISBLK(info.st_mode));
  return file && ::lseek(0, 0, SEEK_CUR) >= 0;
}

bool give_back_standard_input(std::size_t count) {
  return ::lseek(0, -off_t(count), SEEK_CUR) >= 0;
}

namespace {

// Whether standard input is a socket of a byte stream (as runners that start their
// children through libuv give them, or a TCP connection), whose bytes can be looked at
// without taking them. A socket of datagrams is not: a read takes a whole message.
bool standard_input_is_stream_socket() {
  int type = 0;
  socklen_t length = sizeof type;
  return ::getsockopt(0, SOL_SOCKET, SO_TYPE, &type, &length) == 0 && type == SOCK_STREAM;
}

}  // namespace

long look_at_standard_input(void* into, std::size_t size) {
  static const bool socket = standard_input_is_stream_socket();
  ssize_t n;
  if (socket) {
    do {
      n = ::recv(0, into, size, MSG_PEEK);
    } while (n < 0 && errno == EINTR);
    return long(n);
  }
  // tee() copies what a pipe holds into another pipe without taking it; this private
  // pipe holds the copy until it is read back here.
  static int copy[2] = {-1, -1};
  if (copy[0] < 0 && ::pipe2(copy, O_CLOEXEC) != 0) return -1;
  do {
    n = ::tee(0, copy[1], size, 0);
  } while (n < 0 && errno == EINTR);
  if (n <= 0) return long(n);
  return read_some(copy[0], into, std::size_t(n));
}

bool wait_for_standard_input() {
  pollfd ready = {0, POLLIN, 0};
  return poll(&ready, 1, -1) >= 0 || errno == EINTR;
}

std::uint64_t available_memory() {
  // MemAvailable is what can be had without swapping; older kernels lack it.
  std::ifstream meminfo("/proc/meminfo");
  std::string key, unit;
  std::uint64_t kilobytes = 0;
  while (meminfo >> key >> kilobytes >> unit) {
    if (key == "MemAvailable:") return kilobytes * 1024;
  }
  struct sysinfo info;
  return sysinfo(&info) == 0 ? std::uint64_t(info.freeram) * info.mem_unit : 0;
}

std::string program_short_name() { return program_invocation_short_name; }

// ---- Raw mode and signals

namespace {

// Written by the terminal, read by the handlers: the mode to give back and the one to
// set again after a stop. `raw_active` is set only after both modes are complete.
struct termios saved_mode;
struct termios raw_mode;
volatile sig_atomic_t mode_fd = -1;
volatile sig_atomic_t raw_active = 0;  // raw mode is set and must be undone
volatile sig_atomic_t editing = 0;     // the editor wants raw mode, again after a stop
volatile sig_atomic_t resumed = 0;     // continued while editing: raw mode and a redraw are due
int wake_pipe[2] = {-1, -1};           // made readable by a continue, for the editor's wait

// The signals whose default action ends the program: each runs the work registered for a
// fatal exit (the terminal given back, unfinished outputs removed...) before the program
// ends by the same signal. Two are left to
// others: SIGPIPE is ignored from the start (a console nobody reads is a failed write),
// and SIGXFSZ when an output is opened (a write past `ulimit -f` fails and is reported
// like a full disk).
constexpr int fatal_signals[] = {SIGHUP,  SIGINT,  SIGQUIT, SIGTERM, SIGALRM,
                                 SIGUSR1, SIGUSR2, SIGXCPU, SIGABRT};

void set_mode(int fd, const struct termios& mode, int when) {
  while (tcsetattr(fd, when, &mode) != 0 && errno == EINTR) {
  }
}

// Safe in a signal handler: tcsetattr is.
void give_mode_back() {
  if (!raw_active) return;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  set_mode(mode_fd, saved_mode, TCSANOW);
  raw_active = 0;
}

void set_disposition(int signal_number, void (*handler)(int), int flags) {
  struct sigaction action = {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  // A handler runs alone: a fatal signal during a stop, or a second fatal signal, waits.
  for (int other : fatal_signals) sigaddset(&action.sa_mask, other);
  sigaddset(&action.sa_mask, SIGTSTP);
  action.sa_flags = flags;
  sigaction(signal_number, &action, nullptr);
}

void unblock(int signal_number) {
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal_number);
  sigprocmask(SIG_UNBLOCK, &only, nullptr);
}

void give_mode_back_on_fatal_exit(void*) { give_mode_back(); }

void on_fatal_signal(int signal_number) {
  run_fatal_exit_actions();
  set_disposition(signal_number, SIG_DFL, 0);
  raise(signal_number);    // pending: the signal is blocked while its handler runs
  unblock(signal_number);  // the default action ends the program here
}

void request_resume() {
  if (!editing) return;
  resumed = 1;
  char byte = 0;
  if (wake_pipe[1] >= 0 && write(wake_pipe[1], &byte, 1) < 0) {
    // The pipe is full: the editor has a wake-up waiting already.
  }
}

// Ctrl-Z: the terminal goes back to its mode, then the program stops as any program
// does, by the default action of the same signal. That signal must not be raised while
// this handler is still its handler: it would come straight back here, forever.
void on_stop(int) {
  int saved_errno = errno;
  give_mode_back();
  set_disposition(SIGTSTP, SIG_DFL, 0);
  raise(SIGTSTP);  // pending while blocked in this handler
  unblock(SIGTSTP);
  // Stopped until continued; in an orphaned process group the stop is dropped and the
  // program goes straight on. Either way the editor takes its mode back.
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, SIGTSTP);
  sigprocmask(SIG_BLOCK, &only, nullptr);
  set_disposition(SIGTSTP, on_stop, SA_RESTART);
  request_resume();
  errno = saved_errno;
}

// Continued, after Ctrl-Z or a stop that could not be caught: the editor sets raw mode
// again (the shell may have changed the mode meanwhile) and redraws its line.
void on_continue(int) {
  int saved_errno = errno;
  request_resume();
  errno = saved_errno;
}

// Replaces only the default action: a signal that the parent ignored stays ignored (a
// program started in the background by a shell without job control ignores Ctrl-C).
void handle_unless_ignored(int signal_number, void (*handler)(int), int flags) {
  struct sigaction current;
  if (sigaction(signal_number, nullptr, &current) != 0) return;
  if (current.sa_handler != SIG_DFL || (current.sa_flags & SA_SIGINFO)) return;
  set_disposition(signal_number, handler, flags);
}

// Installed before main runs, in every program that links the kit.
// Not in fuzzing builds: libFuzzer leaves a handler that it finds in place, and its own
// handling of SIGALRM (the -timeout of one input), SIGINT and SIGUSR1/2 must win there.
#ifndef KIT_FUZZING
[[maybe_unused]] const bool installed_at_start = (install_signal_handlers(), true);
#endif

// Saves the mode of the terminal `fd` and sets raw mode. False when `fd` is no terminal.
bool enter_raw_mode(int fd) {
  struct termios mode;
  if (tcgetattr(fd, &mode) != 0) return false;
  if (wake_pipe[0] < 0 && pipe2(wake_pipe, O_CLOEXEC | O_NONBLOCK) != 0) wake_pipe[0] = -1;
  char drained[64];
  while (wake_pipe[0] >= 0 && read(wake_pipe[0], drained, sizeof drained) > 0) {
  }
  saved_mode = mode;
  // Keys arrive one by one and unechoed; Ctrl-C, Ctrl-\ and Ctrl-Z keep their meaning.
  raw_mode = mode;
  raw_mode.c_iflag &= ~tcflag_t(ICRNL | INLCR | IGNCR | IXON | ISTRIP);
  raw_mode.c_lflag &= ~tcflag_t(ICANON | ECHO | IEXTEN);
  raw_mode.c_cc[VMIN] = 1;
  raw_mode.c_cc[VTIME] = 0;
  mode_fd = fd;
  resumed = 0;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  editing = 1;
  // Marked before it is set: a signal in between gives back a mode that was not yet
  // changed, which does no harm, while the other order could leave raw mode behind.
  raw_active = 1;
  // TCSADRAIN, not TCSAFLUSH: keys typed ahead, or answers pasted at once, are kept.
  set_mode(fd, raw_mode, TCSADRAIN);
  return true;
}

void leave_raw_mode() {
  editing = 0;
  resumed = 0;
  if (!raw_active) return;
  set_mode(mode_fd, saved_mode, TCSADRAIN);
  raw_active = 0;
}

// True once after the program was continued in raw mode, which is then set again.
bool take_resume() {
  if (!resumed) return false;
  resumed = 0;
  char drained[64];
  while (wake_pipe[0] >= 0 && read(wake_pipe[0], drained, sizeof drained) > 0) {
  }
  if (!editing) return false;
  raw_active = 1;
  set_mode(mode_fd, raw_mode, TCSADRAIN);
  return true;
}

}  // namespace

void install_signal_handlers() {
  for (int signal_number : fatal_signals) handle_unless_ignored(signal_number, on_fatal_signal, 0);
  // SA_RESTART: a read, a write or an open that waits when the program is stopped goes
  // on after the continue instead of failing with EINTR.
  handle_unless_ignored(SIGTSTP, on_stop, SA_RESTART);
  handle_unless_ignored(SIGCONT, on_continue, SA_RESTART);
  static bool at_exit_registered = false;
  if (!at_exit_registered) {
    at_exit_registered = true;
    std::atexit(give_mode_back);
  }
}

// ---- The terminal of the line editor

namespace {

constexpr int timed_out = -2;

// The terminal the editor draws on: standard input itself when it is open for writing
// too (as a shell opens the terminal), else that terminal opened again by its name.
int open_drawing_terminal(bool& owned) {
  owned = false;
  int flags = fcntl(0, F_GETFL);
  if (flags >= 0 && (flags & O_ACCMODE) == O_RDWR) return 0;
  int fd = -1;
  char name[256];
  if (ttyname_r(0, name, sizeof name) == 0) fd = ::open(name, O_WRONLY | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) fd = ::open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC);
  owned = fd >= 0;
  return fd;
}

// Reads one byte of standard input; waits at most `timeout_ms` when it is not negative.
int read_byte(int timeout_ms = -1) {
  for (;;) {
    pollfd waiting[2] = {{0, POLLIN, 0}, {wake_pipe[0], POLLIN, 0}};
    int ready = poll(waiting, 2, timeout_ms);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return key_end_of_input;
    if (ready == 0) return timed_out;
    if (waiting[1].revents & POLLIN) return key_resumed;
    unsigned char byte;
    ssize_t n = ::read(0, &byte, 1);
    if (n == 1) return byte;
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    return key_end_of_input;  // the terminal hung up
  }
}

// Turns the bytes after an Escape into a key; a lone Escape stays 27.
int read_escape() {
  int first = read_byte(50);
  if (first == timed_out || first == key_end_of_input) return 27;
  if (first != '[' && first != 'O') return key_none;
  std::string body;
  for (;;) {
    int c = read_byte(50);
    if (c < 0) return key_none;
    body.push_back(char(c));
    if ((c >= 'A' && c <= 'Z') || c == '~' || (c >= 'a' && c <= 'z')) break;
    if (body.size() > 8) return key_none;
  }
  char last = body.back();
  std::string params = body.substr(0, body.size() - 1);
  std::string number = params.substr(0, params.find(';'));
  switch (last) {
    case 'A':
      return key_up;
    case 'B':
      return key_down;
    case 'C':
      return key_right;
    case 'D':
      return key_left;
    case 'H':
      return key_home;
    case 'F':
      return key_end;
    case '~':
      if (number == "1" || number == "7") return key_home;
      if (number == "4" || number == "8") return key_end;
      if (number == "3") return key_delete;
      return key_none;
    default:
      return key_none;
  }
}

}  // namespace

struct Terminal::State {
  bool raw = false;
  int fatal_exit_registration = -1;  // gives the mode back when the program is ended
  int out = -1;                      // where the line is drawn; -1 once the terminal is gone
  bool owned = false;
  bool resume_pending = false;
};

Terminal::Terminal() : state_(std::make_unique<State>()) {
  // Registered before raw mode is set, so that no signal finds it set and unregistered.
  state_->fatal_exit_registration = on_fatal_exit(give_mode_back_on_fatal_exit, nullptr);
  state_->raw = enter_raw_mode(0);
  if (state_->raw) state_->out = open_drawing_terminal(state_->owned);
}

Terminal::~Terminal() {
  if (state_->owned) ::close(state_->out);
  if (state_->raw) leave_raw_mode();
  cancel_fatal_exit(state_->fatal_exit_registration);
}

bool Terminal::active() const { return state_->raw; }

int Terminal::read_key() {
  if (take_resume()) return key_resumed;
  int key = read_byte();
  if (key == key_resumed) {
    // Woken by a continue: take_resume sets raw mode again.
    take_resume();
    return key_resumed;
  }
  return key == 27 ? read_escape() : key;
}

bool Terminal::keys_waiting() {
  int count = 0;
  return ioctl(0, FIONREAD, &count) == 0 && count > 0;
}

int Terminal::width() {
  struct winsize size;
  for (int candidate : {0, state_->out}) {
    if (candidate >= 0 && ioctl(candidate, TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
      return size.ws_col;
  }
  return 80;
}

bool Terminal::shows_console() {
  struct stat drawn, console;
  int fd = state_->out;
  return fd >= 0 && fstat(fd, &drawn) == 0 && fstat(1, &console) == 0 && S_ISCHR(drawn.st_mode) &&
         S_ISCHR(console.st_mode) && drawn.st_rdev == console.st_rdev;
}

void Terminal::draw(std::string_view bytes) {
  std::size_t done = 0;
  while (state_->out >= 0 && done < bytes.size()) {
    ssize_t n = ::write(state_->out, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      state_->out = -1;  // the terminal is gone: edit on without drawing
      return;
    }
    done += std::size_t(n);
  }
}

}  // namespace kit::platform
