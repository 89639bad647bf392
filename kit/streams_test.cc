// The standard streams of the real programs when they are not what a tool expects: a
// console reader that stops reading, a console on a full disk or closed, descriptors
// closed before the start, and standard input shared with the program that runs next.
// In every case the files a tool writes must come out whole and exactly as in a run with
// a working console, and the exit status and standard error must tell what was lost.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "kit/test_support.h"

namespace kit {
namespace {

namespace fs = std::filesystem;
using testing::files_in;
using testing::read_file;
using testing::Stream;
using testing::TempDir;
using testing::tool_path;
using testing::ToolRun;
using testing::write_file;

const fs::path source_root = KIT_SOURCE_ROOT;

std::string fixture(const fs::path& relative) {
  fs::path path = source_root / relative;
  EXPECT_TRUE(fs::exists(path)) << path;
  return read_file(path);
}

// Every file of a folder, name and bytes.
using Folder = std::map<std::string, std::string>;

// Compares two folders file by file; a difference is told by the file's name, both
// lengths and the first byte that differs, not by megabytes of text.
void expect_same_files(const Folder& actual, const Folder& expected) {
  for (const auto& [name, bytes] : expected) {
    auto found = actual.find(name);
    if (found == actual.end()) {
      ADD_FAILURE() << name << " is missing";
      continue;
    }
    const std::string& got = found->second;
    if (got == bytes) continue;
    std::size_t at = 0;
    while (at < got.size() && at < bytes.size() && got[at] == bytes[at]) ++at;
    ADD_FAILURE() << name << " has " << got.size() << " bytes instead of " << bytes.size()
                  << "; the first difference is at byte " << at << ": \"" << got.substr(at, 40)
                  << "\" instead of \"" << bytes.substr(at, 40) << "\"";
  }
  for (const auto& [name, bytes] : actual) {
    if (!expected.count(name)) ADD_FAILURE() << name << " was not expected";
  }
}

// One run of a tool: its arguments, the files it finds, and its typed answers.
struct Job {
  std::string tool;
  std::vector<std::string> args;
  Folder files;
  std::string input;
};

std::string listing(std::size_t lines) {
  std::string text;
  for (std::size_t i = 0; i < lines; ++i) text += "  0005   0006 D0FC     BRA 0x0800\r\n";
  return text;
}

std::string all_bytes(std::size_t times) {
  std::string bytes;
  for (std::size_t t = 0; t < times; ++t) {
    for (int b = 0; b < 256; ++b) bytes.push_back(char(b));
  }
  return bytes;
}

// Values and line feeds without their CR: every lone line feed is a console line, so the
// console text outgrows its buffer while the output file is open.
std::string capture_with_lone_line_feeds(std::size_t count) {
  std::string bytes;
  for (std::size_t i = 0; i < count; ++i) {
    bytes += std::string{char(i), char(i >> 8), ';'};
    bytes += '\n';
  }
  return bytes;
}

const std::vector<Job>& jobs() {
  static const std::vector<Job> all = {
      // Its console text (every line echoed) is far more than a pipe holds.
      {"branchscan", {"listing.txt"}, {{"listing.txt", listing(2000)}}, ""},
      {"unlister", {"listing.txt"}, {{"listing.txt", listing(2000)}}, ""},
      {"dumpflip", {"data.bin"}, {{"data.bin", all_bytes(100)}}, ""},
      {"dumpflip", {"data.bi_"}, {{"data.bi_", "000102FEFF\r\n41 42"}}, ""},
      {"capsheet", {"cap.bin"}, {{"cap.bin", capture_with_lone_line_feeds(5000)}}, ""},
      {"steptab2", {}, {}, "10000\n3000\n\n"},
      {"steptab3", {}, {}, "10000\n3000\n\n"},
      {"pwmscope",
       {"--snapshot", "out.png", "short.txt"},
       {{"short.txt", fixture("pwmscope/testdata/short.txt")}},
       ""},
  };
  return all;
}

bool has_memory_report(const std::string& tool) {
  return tool == "branchscan" || tool == "unlister" || tool == "dumpflip" || tool == "capsheet";
}

std::string trace(const Job& job) {
  std::string text = job.tool;
  for (const std::string& arg : job.args) text += " " + arg;
  return text;
}

struct Outcome {
  ToolRun run;
  Folder files;  // the folder afterwards
};

// The standard streams of a run: by default its answers through a pipe, and both outputs
// through pipes that the test reads to their end.
struct Streams {
  Streams(Stream in = {}, Stream out = Stream::pipe(), Stream err = Stream::pipe())
      : in(std::move(in)), out(std::move(out)), err(std::move(err)) {}
  Stream in, out, err;
};

// How long a run may take before it is taken for hung.
constexpr std::chrono::seconds run_limit{120};

// Runs `program` with `args` in `cwd`, `input` its answers, its streams as `streams` says.
ToolRun run_with(const std::string& program, const std::vector<std::string>& args,
                 const std::string& input, const fs::path& cwd, const Streams& streams) {
  testing::Command command;
  command.program = program;
  command.argv0 = program;
  command.args = args;
  command.cwd = cwd;
  command.input = input;
  command.in = streams.in;
  command.out = streams.out;
  command.err = streams.err;
  return testing::run_program(command, run_limit);
}

Outcome run_job(const Job& job, const Streams& streams) {
  TempDir dir;
  for (const auto& [name, bytes] : job.files) write_file(dir / name, bytes);
  ToolRun run = run_with(tool_path(job.tool), job.args, job.input, dir.path(), streams);
  return {run, files_in(dir.path())};
}

// The run with every stream working, which each fault is held against; made once for
// each job and input.
const Outcome& reference(const Job& job) {
  static std::map<std::string, Outcome> made;
  std::string key = trace(job) + "\n" + job.input;
  auto found = made.find(key);
  if (found != made.end()) return found->second;
  Outcome done = run_job(job, {});
  EXPECT_EQ(done.run.status, 0) << trace(job);
  // Standard error holds no more than the tool's own warnings (steptab's short tables).
  EXPECT_EQ(done.run.err.find("standard output"), std::string::npos) << trace(job);
  EXPECT_GT(done.files.size(), job.files.size()) << trace(job) << " wrote no file";
  return made.emplace(key, std::move(done)).first->second;
}

std::string cannot_write(const std::string& tool, int error) {
  return tool + ": standard output: cannot write: " + std::strerror(error) + "\n";
}

TEST(ConsoleStreams, AReaderThatStopsReadingCostsNoFile) {
  for (const Job& job : jobs()) {
    SCOPED_TRACE(trace(job));
    const Outcome& expected = reference(job);
    // Gone before the first byte, and (where the console text outgrows any pipe) after
    // the first line, as `| head -1` does.
    std::vector<std::size_t> limits = {0};
    if (job.tool == "branchscan") limits.push_back(std::string("Free memory:\r\n").size());
    for (std::size_t limit : limits) {
      SCOPED_TRACE("the reader stops after " + std::to_string(limit) + " bytes");
      Outcome done = run_job(job, {{}, Stream::reader_that_stops(limit)});
      EXPECT_EQ(done.run.status, 1);
      EXPECT_EQ(done.run.err, expected.run.err);  // the reader knows it stopped: no message
      expect_same_files(done.files, expected.files);
    }
  }
}

struct ConsoleFault {
  std::string what;
  Streams streams;
  std::string (*message)(const std::string& tool);
};

// Every job under each fault: its files as with a working console, the loss told on
// standard error and by status 1.
void expect_console_faults(const std::vector<ConsoleFault>& faults) {
  for (const Job& job : jobs()) {
    SCOPED_TRACE(trace(job));
    const Outcome& expected = reference(job);
    for (const ConsoleFault& fault : faults) {
      SCOPED_TRACE(fault.what);
      Outcome done = run_job(job, fault.streams);
      EXPECT_EQ(done.run.status, 1);
      bool stderr_open = fault.streams.err.kind != Stream::Kind::closed;
      EXPECT_EQ(done.run.err, stderr_open ? expected.run.err + fault.message(job.tool) : "");
      expect_same_files(done.files, expected.files);
    }
  }
}

TEST(ConsoleStreams, AFullConsoleIsReported) {
  expect_console_faults({{"standard output on a full disk",
                          {{}, Stream::file("/dev/full")},
                          [](const std::string& tool) { return cannot_write(tool, ENOSPC); }}});
}

TEST(ConsoleStreams, AnswersToStandardOptionsThatCannotBeWritten) {
  const char* tools[] = {"steptab2", "steptab3", "branchscan", "unlister",
                         "dumpflip", "capsheet", "pwmscope"};
  for (const char* tool : tools) {
    for (const char* option : {"--help", "--version"}) {
      SCOPED_TRACE(std::string(tool) + " " + option);
      Job job = {tool, {option}, {}, ""};
      Outcome working = run_job(job, {});
      EXPECT_EQ(working.run.status, 0);
      EXPECT_NE(working.run.out, "");
      Outcome full = run_job(job, {{}, Stream::file("/dev/full")});
      EXPECT_EQ(full.run.status, 1);
      EXPECT_EQ(full.run.err, cannot_write(tool, ENOSPC));
      EXPECT_TRUE(full.files.empty());
    }
  }
}

// Streams that the caller closed before the start.
TEST(ClosedStreams, AClosedStandardOutputIsReported) {
  expect_console_faults({
      {"standard output closed",
       {{}, Stream::closed()},
       [](const std::string& tool) { return cannot_write(tool, EBADF); }},
      {"standard output and standard error closed",
       {{}, Stream::closed(), Stream::closed()},
       [](const std::string&) { return std::string(); }},
  });
}

TEST(ClosedStreams, NoFileTakesTheirPlace) {
  struct Closed {
    std::string what;
    Streams streams;
    int status;
    bool stdout_lost;
  } cases[] = {
      {"standard input closed", {Stream::closed()}, 0, false},
      {"standard input and output closed", {Stream::closed(), Stream::closed()}, 1, true},
      {"all three closed", {Stream::closed(), Stream::closed(), Stream::closed()}, 1, true},
  };
  for (const Job& job : jobs()) {
    SCOPED_TRACE(trace(job));
    for (const Closed& c : cases) {
      SCOPED_TRACE(c.what);
      // Without standard input the generators read no answers: both are 0.
      Job without_answers = job;
      without_answers.input.clear();
      const Outcome& closed_reference = reference(without_answers);
      Outcome done = run_job(without_answers, c.streams);
      EXPECT_EQ(done.run.status, c.status);
      bool stderr_open = c.streams.err.kind != Stream::Kind::closed;
      EXPECT_EQ(done.run.err, !stderr_open
                                  ? ""
                                  : closed_reference.run.err +
                                        (c.stdout_lost ? cannot_write(job.tool, EBADF) : ""));
      expect_same_files(done.files, closed_reference.files);
      if (!c.stdout_lost) {
        if (has_memory_report(job.tool)) {
          EXPECT_EQ(testing::after_memory_report(done.run.out),
                    testing::after_memory_report(closed_reference.run.out));
        } else {
          EXPECT_EQ(done.run.out, closed_reference.run.out);
        }
      }
    }
  }
}

// Standard input as a file (seekable), a pipe, or a socket (as runners built on libuv
// give their children), shared by the programs that a shell runs one after the other.
enum class Shared { file, pipe, socket };
struct InputKind {
  std::string what;
  Shared stream;
};
const InputKind input_kinds[] = {{"standard input from a file", Shared::file},
                                 {"standard input from a pipe", Shared::pipe},
                                 {"standard input from a socket", Shared::socket}};

ToolRun run_with_shared_input(const std::vector<std::string>& args, const std::string& input,
                              const InputKind& kind, const fs::path& cwd) {
  TempDir answers;
  write_file(answers / "answers", input);
  Streams streams;
  int ends[2] = {-1, -1};
  if (kind.stream == Shared::file) streams.in = Stream::file(answers / "answers");
  if (kind.stream == Shared::socket) {
    // The whole input waits in the socket, whose other end is then closed: its end.
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0) << std::strerror(errno);
    EXPECT_EQ(write(ends[1], input.data(), input.size()), ssize_t(input.size()));
    close(ends[1]);
    streams.in = Stream::descriptor(ends[0]);
  }
  ToolRun run = run_with("/bin/sh", args, kind.stream == Shared::pipe ? input : "", cwd, streams);
  if (ends[0] >= 0) close(ends[0]);
  return run;
}

TEST(StandardInput, TwoGeneratorsTakeTheirOwnAnswers) {
  // steptab2 gets the worked example, steptab3 a higher speed; each answers' third line
  // is for the closing wait.
  struct Layout {
    std::string first, second;
  } layouts[] = {
      {"10000\n3000\n\n", "10000\n500000\n\n"},
      {"10000\r\n3000\r\n\r\n", "10000\r\n500000\r\n\r\n"},
      // A lone CR ends steptab2's closing wait: the byte after it, which tells that no LF
      // follows, is steptab3's.
      {"10000\r3000\r\r", "10000\r500000\r\r"},
      {"10000,3000\nok\n", "10000 500000\nok\n"},
      {"  10000  \n3e3\n\"bye, then\"\n", "1d4\n&H7A120\nx\n"},
  };
  const std::vector<std::string> steptab3_files = {"s3.inc", "S_100.inc", "S_200.inc", "S_400.inc",
                                                   "S_800.inc"};
  Folder expected = {{"s2.inc", fixture("steptab/testdata/worked2.s2.inc")}};
  for (const std::string& name : steptab3_files)
    expected[name] = fixture("steptab/testdata/fast3." + name);
  std::string expected_console =
      fixture("steptab/testdata/worked2.console") + fixture("steptab/testdata/fast3.console");
  for (const InputKind& kind : input_kinds) {
    for (const Layout& layout : layouts) {
      SCOPED_TRACE(kind.what + ": \"" + layout.first + layout.second + "\"");
      TempDir dir;
      ToolRun run = run_with_shared_input(
          {"-c", "\"$0\"; \"$1\"", tool_path("steptab2"), tool_path("steptab3")},
          layout.first + layout.second, kind, dir.path());
      EXPECT_EQ(run.status, 0);
      // The higher speed passes the prime list in the fixed-frequency table of 800.
      EXPECT_EQ(run.err,
                "steptab3: c:\\S_800.inc: 62 of 256 steps left out: their values pass 1020379, "
                "the largest prime in the list\n");
      EXPECT_EQ(run.out, expected_console);
      expect_same_files(files_in(dir.path()), expected);
    }
  }
}

TEST(StandardInput, WhatFollowsTheLastItemIsLeftForTheNextReader) {
  struct Case {
    Job job;
    std::string rest;  // what `cat` finds after the tool
  } cases[] = {
      {{"steptab2", {}, {}, "10000\n3000\n\nREST\nMORE"}, "REST\nMORE"},
      {{"steptab2", {}, {}, "10000\n3000\nbye,REST\n"}, "REST\n"},
      {{"steptab2", {}, {}, "10000 3000 bye\nREST"}, "REST"},
      {{"steptab2", {}, {}, "10000\r\n3000\r\n\"quoted, text\"  \r\nREST\r\n"}, "REST\r\n"},
      {{"steptab2", {}, {}, "&H2710,3000,x,REST"}, "REST"},
      {{"steptab2", {}, {}, "10000\r3000\r\rREST"}, "REST"},
      {{"steptab2", {}, {}, "10000 \r3000  \r\rREST"}, "REST"},
      // The file tools: the closing wait, and for the listing tools the pause before it.
      {{"dumpflip", {"data.bin"}, {{"data.bin", "AB"}}, "\nREST"}, "REST"},
      {{"branchscan", {"listing.txt"}, {{"listing.txt", listing(3)}}, "go\n\nREST\n"}, "REST\n"},
  };
  for (const InputKind& kind : input_kinds) {
    for (const Case& c : cases) {
      SCOPED_TRACE(kind.what + ": " + trace(c.job) + " with \"" + c.job.input + "\"");
      Job alone = c.job;
      alone.input = c.job.input.substr(0, c.job.input.size() - c.rest.size());
      const Outcome& expected = reference(alone);

      TempDir dir;
      for (const auto& [name, bytes] : c.job.files) write_file(dir / name, bytes);
      std::vector<std::string> args = {"-c", "\"$0\" \"$@\"; cat", tool_path(c.job.tool)};
      args.insert(args.end(), c.job.args.begin(), c.job.args.end());
      ToolRun run = run_with_shared_input(args, c.job.input, kind, dir.path());
      EXPECT_EQ(run.status, 0);
      EXPECT_EQ(run.err, "");
      if (has_memory_report(c.job.tool)) {
        EXPECT_EQ(testing::after_memory_report(run.out),
                  testing::after_memory_report(expected.run.out) + c.rest);
      } else {
        EXPECT_EQ(run.out, expected.run.out + c.rest);
      }
      expect_same_files(files_in(dir.path()), expected.files);
    }
  }
}

}  // namespace
}  // namespace kit
