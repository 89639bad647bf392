// The recording: a new file written straight through by one thread and read back by
// another, through the kit's platform layer.

#include "pwmscope/recording.h"

#include <cerrno>

#include "kit/files.h"
#include "kit/platform.h"
#include "kit/text.h"

namespace pwmscope {

namespace platform = kit::platform;
using kit::native_path;

std::string Recording::create(std::string_view name) {
  close();
  std::string path = native_path(name);
  // Checked before anything opens the name: opening a device may already reach it.
  if (std::string_view why = platform::output_name_refusal(path); !why.empty()) {
    return kit::cannot("create", why);
  }
  int error = create_new(name, path);
  if (error == EEXIST) return std::string(exists_already);
  if (error != 0) return kit::cannot("create", error);
  return {};
}

int Recording::create_new(std::string_view name, const std::string& path) {
  int error = platform::create_new_file(path, fd_);
  if (error != 0) {
    fd_ = -1;
    return error;
  }
  name_ = std::string(name);
  stored_ = 0;
  // A descriptor of its own for reading back, so that the appends' offset stays theirs;
  // it must reach the file just made, not one put in its place meanwhile.
  platform::InputFile input;
  if (platform::open_input(path, input) == 0) {
    read_fd_ = input.fd;
    if (!(input.identity == platform::identity_of_open_file(fd_))) {
      platform::close_file(read_fd_);
      read_fd_ = -1;
    }
  }
  return 0;
}

std::string Recording::create_dated(std::string_view stem, std::string_view extension) {
  return create_numbered(std::string(stem) + "-" + platform::local_time_stamp(), extension);
}

std::string Recording::create_numbered(std::string_view base, std::string_view extension) {
  std::string why;
  for (int count = 1; count <= 1000; ++count) {
    std::string name(base);
    if (count > 1) name.append("-").append(std::to_string(count));
    name.append(extension);
    why = create(name);
    if (why != exists_already) break;
  }
  return why;
}

bool Recording::is(std::string_view other) const {
  return fd_ >= 0 &&
         platform::identity_of_open_file(fd_) == platform::identity_of(native_path(other));
}

int Recording::append(std::string_view bytes) {
  if (fd_ < 0) return EBADF;
  while (!bytes.empty()) {
    long n = platform::write_some(fd_, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return n < 0 ? errno : ENOSPC;
    bytes.remove_prefix(std::size_t(n));
    stored_ += std::uint64_t(n);
  }
  return 0;
}

long Recording::read_back(std::uint64_t offset, char* into, std::size_t size) {
  if (read_fd_ < 0 || !platform::seek_to(read_fd_, std::int64_t(offset))) return -1;
  for (;;) {
    long n = platform::read_some(read_fd_, into, size);
    if (n >= 0 || errno != EINTR) return n;
  }
}

int Recording::close() {
  if (read_fd_ >= 0) platform::close_file(read_fd_);
  read_fd_ = -1;
  if (fd_ < 0) return 0;
  int error = platform::close_file(fd_);
  fd_ = -1;
  return error;
}

void Recording::discard() {
  bool created = fd_ >= 0;
  close();
  if (created) platform::remove_file(native_path(name_).c_str());
}

}  // namespace pwmscope
