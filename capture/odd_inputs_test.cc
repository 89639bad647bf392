// Inputs that are not plain files standing still, end to end on the real converters: a
// pipe, the kernel's files (whose size says nothing about what they hold), a device, and
// a file cut while it is read. Every byte that is read is converted, and none other; an
// input cut while it is read gives no output at all, and an older one stays, also one
// mounted over its name.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "capture/test_dump.h"
#include "kit/test_faults.h"
#include "kit/test_support.h"

namespace fs = std::filesystem;

namespace {

using capture::testing::dump_of;
using kit::testing::Child;
using kit::testing::long_input_size;
using kit::testing::read_file;
using kit::testing::TempDir;
using kit::testing::ToolRun;
using kit::testing::write_file;

// What the converters make of bytes, worked out here on their own (dumpflip's dump is in
// capture/test_dump.h).

// Clean hex text only: pairs of digits, and a last digit alone in a text of odd length.
std::string restore_of(std::string_view text) {
  auto digit = [](char c) { return c <= '9' ? c - '0' : c - 'A' + 10; };
  std::string bytes;
  for (std::size_t i = 0; i + 1 < text.size(); i += 2)
    bytes.push_back(char(digit(text[i]) * 16 + digit(text[i + 1])));
  if (text.size() % 2) bytes.push_back(char(digit(text.back())));
  return bytes;
}

// Captures without line feeds: every ";" writes the two newest data bytes, signed.
std::string sheet_of(std::string_view bytes) {
  std::string lines;
  int older = 0, newer = 0;
  for (char c : bytes) {
    if (c == ';') {
      int value = older + 256 * newer;
      if (value >= 0) lines += ' ';
      lines += std::to_string(value);
      lines += ";\r\n";
    } else {
      older = newer;
      newer = static_cast<signed char>(c);
    }
  }
  return lines;
}

struct Converter {
  std::string tool, input, output;
  std::string (*convert)(std::string_view);
  std::string (*sample)(std::size_t size);
};

std::string binary_sample(std::size_t size) {
  std::string bytes;
  for (std::size_t i = 0; i < size; ++i) bytes.push_back(char((i * 7 + i / 251) % 256));
  return bytes;
}
std::string hex_sample(std::size_t size) {
  std::string text;
  for (std::size_t i = 0; i < size; ++i) text.push_back("0123456789ABCDEF"[(i * 5 + i / 97) % 16]);
  return text;
}
std::string capture_sample(std::size_t size) {
  std::string bytes;
  std::string_view record("\x34\x12;\x80\x01;\xff\x00;\x05;", 11);
  for (std::size_t i = 0; i < size; ++i) bytes.push_back(record[i % record.size()]);
  return bytes;
}

const Converter converters[] = {
    {"dumpflip", "data.bin", "data.bi_", dump_of, binary_sample},
    {"dumpflip", "data.bi_", "data.bi1", restore_of, hex_sample},
    {"capsheet", "cap.bin", "cap.Txt", sheet_of, capture_sample},
};

// Writes `bytes` into a named pipe for a reader that opens it; its close ends the stream.
class PipeWriter {
 public:
  PipeWriter(const fs::path& fifo, std::string bytes)
      : fifo_(fifo), thread_([fifo, bytes = std::move(bytes)] {
          int fd = open(fifo.c_str(), O_WRONLY);
          std::size_t done = 0;
          while (fd >= 0 && done < bytes.size()) {
            ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
            if (n <= 0) break;
            done += std::size_t(n);
          }
          if (fd >= 0) close(fd);
        }) {}
  // A tool that never opened the pipe leaves the writer waiting in its open: a reader
  // that comes and goes releases it, and its writes then fail instead of blocking.
  ~PipeWriter() {
    int reader = open(fifo_.c_str(), O_RDONLY | O_NONBLOCK);
    if (reader >= 0) close(reader);
    thread_.join();
  }

 private:
  fs::path fifo_;
  std::thread thread_;
};

TEST(OddInputs, APipeIsConvertedToItsEnd) {
  signal(SIGPIPE, SIG_IGN);  // a writer left without reader gets EPIPE instead
  for (const Converter& c : converters) {
    for (std::size_t size : {std::size_t(0), std::size_t(5), std::size_t(100003)}) {
      SCOPED_TRACE(c.tool + " " + c.input + " of " + std::to_string(size) + " bytes");
      TempDir dir;
      ASSERT_EQ(mkfifo((dir / c.input).c_str(), 0600), 0);
      std::string bytes = c.sample(size);
      ToolRun run;
      {
        Child child(c.tool, {c.input}, dir.path());
        PipeWriter writer(dir / c.input, bytes);
        run = child.finish();
      }
      EXPECT_EQ(run.status, 0);
      EXPECT_EQ(run.err, "");
      EXPECT_EQ(read_file(dir / c.output), c.convert(bytes));
    }
  }
}

// What a plain reader gets from a file, to its real end.
std::string whole_content(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

TEST(OddInputs, KernelFilesAndDevicesAreDumpedWhole) {
  // Reached through a link, so that the dump lies in the test's folder. A container may
  // lack /sys; /proc is on every Linux.
  struct Case {
    fs::path file;
    bool required;
  } cases[] = {
      {"/proc/sys/kernel/ostype", true},
      {"/proc/version", true},
      {"/sys/devices/system/cpu/online", false},
      {"/dev/null", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    if (access(c.file.c_str(), R_OK) != 0) {
      if (c.required) ADD_FAILURE() << c.file << " cannot be read";
      continue;
    }
    TempDir dir;
    fs::create_symlink(c.file, dir / "kernel.txt");
    ToolRun run = Child("dumpflip", {"kernel.txt"}, dir.path()).finish();
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    std::string expected = dump_of(whole_content(c.file));
    EXPECT_EQ(read_file(dir / "kernel.tx_"), expected);
    if (c.file != "/dev/null") {
      EXPECT_FALSE(expected.empty());
    }
  }
}

// How far the stopped tool has read its input, from /proc; -1 when it has not opened it.
std::int64_t read_position(pid_t pid, const fs::path& input) {
  fs::path wanted = fs::canonical(input);
  fs::path fds = fs::path("/proc") / std::to_string(pid) / "fd";
  for (const auto& entry : fs::directory_iterator(fds)) {
    std::error_code error;
    if (fs::read_symlink(entry.path(), error) != wanted) continue;
    std::ifstream info(fs::path("/proc") / std::to_string(pid) / "fdinfo" /
                       entry.path().filename());
    std::string key;
    std::int64_t position = -1;
    if (info >> key >> position && key == "pos:") return position;
  }
  return -1;
}

TEST(OddInputs, AFileCutWhileReadLeavesTheOlderOutput) {
  for (const Converter& c : converters) {
    for (bool older : {true, false}) {
      SCOPED_TRACE(c.tool + " " + c.input + (older ? ", older output" : ", no older output"));
      TempDir dir;
      constexpr std::int64_t size = long_input_size;
      std::string bytes = c.sample(std::size_t(size));
      write_file(dir / c.input, bytes);
      if (older) write_file(dir / c.output, "older");
      Child child(c.tool, {c.input}, dir.path());
      ASSERT_TRUE(child.stop_mid_read(dir / c.input, size))
          << "the tool was done before the test could cut its input";
      // Cut beyond what the tool has taken so far: it reads on up to the cut and finds
      // the end there.
      std::int64_t taken = read_position(child.pid(), dir / c.input);
      ASSERT_GT(taken, 0);
      std::int64_t cut = (taken + (size - taken) / 2) & ~std::int64_t(1);
      fs::resize_file(dir / c.input, std::uintmax_t(cut));
      child.resume();
      ToolRun run = child.finish();
      EXPECT_EQ(run.status, 1);
      EXPECT_EQ(run.err, c.tool + ": " + c.input + ": changed while being read: it ended after " +
                             std::to_string(cut) + " of " + std::to_string(size) + " bytes\n");
      // The output would be made of a cut input: it never takes the older file's place.
      if (older) {
        EXPECT_EQ(read_file(dir / c.output), "older");
        EXPECT_EQ(kit::testing::names_in(dir.path()), (std::set<std::string>{c.input, c.output}));
      } else {
        EXPECT_EQ(kit::testing::names_in(dir.path()), (std::set<std::string>{c.input}));
      }
      EXPECT_TRUE(read_file(dir / c.input) == bytes.substr(0, std::size_t(cut)));
    }
  }
}

TEST(OddInputs, AFileCutWhileReadLeavesAnOlderOutputMountedOverItsName) {
  // The older output is another file mounted over its name, as containers give single
  // files, which no rename can replace: it takes the new content only once that is
  // whole, so an input cut while read leaves it as it was.
  for (const Converter& c : converters) {
    SCOPED_TRACE(c.tool + " " + c.input);
    TempDir dir;
    fs::create_directory(dir / "work");
    fs::create_directory(dir / "kept");
    constexpr std::int64_t size = long_input_size;
    std::string bytes = c.sample(std::size_t(size));
    write_file(dir / "work" / c.input, bytes);
    write_file(dir / "kept" / "older", "older");
    write_file(dir / "work" / c.output, "");
    kit::testing::BindMount mounted(dir / "kept" / "older", dir / "work" / c.output);
    if (!mounted.mounted()) GTEST_SKIP() << mounted.why_not();
    Child child(c.tool, {c.input}, dir / "work");
    ASSERT_TRUE(child.stop_mid_read(dir / "work" / c.input, size))
        << "the tool was done before the test could cut its input";
    std::int64_t taken = read_position(child.pid(), dir / "work" / c.input);
    ASSERT_GT(taken, 0);
    std::int64_t cut = (taken + (size - taken) / 2) & ~std::int64_t(1);
    fs::resize_file(dir / "work" / c.input, std::uintmax_t(cut));
    child.resume();
    ToolRun run = child.finish();
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, c.tool + ": " + c.input + ": changed while being read: it ended after " +
                           std::to_string(cut) + " of " + std::to_string(size) + " bytes\n");
    EXPECT_EQ(read_file(dir / "kept" / "older"), "older");
    EXPECT_EQ(kit::testing::names_in(dir / "work"), (std::set<std::string>{c.input, c.output}));
    EXPECT_EQ(kit::testing::names_in(dir / "kept"), (std::set<std::string>{"older"}));
  }
}

}  // namespace
