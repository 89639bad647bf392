// The child-process helper that every end-to-end test starts programs with: what the
// child gets (arguments, folder, environment, descriptors, signals, user), what comes
// back, the time bound, stop and go on; holding between system calls (kit/test_tracing.h);
// and the terminal, with job control (kit/test_terminal.h).

#include "kit/test_support.h"

#include <fcntl.h>
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kit/test_terminal.h"
#include "kit/test_tracing.h"

namespace kit::testing {
namespace {

using namespace std::chrono_literals;

// A command for `program` with `args`, and whatever `more` sets.
Command command_for(const std::string& program, const std::vector<std::string>& args = {},
                    const std::function<void(Command&)>& more = {}) {
  // Built field by field so each case states only what differs from a bare command; `more` runs
  // last and may override `program` or `args`.
  Command command;
  command.program = program;
  command.args = args;
  if (more) more(command);
  return command;
}

// A command that runs `body` in the child, and whatever `more` sets.
Command body_for(const std::function<int()>& body, const std::function<void(Command&)>& more) {
  Command command;
  command.body = body;
  // Called without a check, unlike in command_for, so callers pass a callable even when it sets
  // nothing, as the `[](Command&) {}` arguments below do.
  more(command);
  return command;
}

// The command on a terminal as a job, started as a shell with job control starts one.
TerminalCommand as_job(Command command) {
  TerminalCommand job(std::move(command));
  job.job_control = true;
  return job;
}

// The command on a terminal with the terminal opened for reading only as standard input.
TerminalCommand reading_only(Command command) {
  TerminalCommand on_terminal(std::move(command));
  on_terminal.read_only_input = true;
  return on_terminal;
}

// A command whose child waits for signals and never ends by itself.
Command waits_forever() {
  Command command;
  command.body = [] {
    for (;;) pause();
    // Never reached; it only gives the lambda the int return type that `body` takes.
    return 0;
  };
  return command;
}

TEST(Process, ProgramsGetWhatTheCommandSays) {
  TempDir dir;
  write_file(dir / "answers", "from the file\n");
  std::string yes_lines;
  // Fifty "y\n" lines make the 100 bytes that the stopping reader takes before it closes.
  for (int i = 0; i < 50; ++i) yes_lines += "y\n";
  // 3 << 20 is 3145728 bytes; a letter every 4099 bytes makes a dropped or reordered chunk show up
  // as a mismatch rather than as equal runs of 'x'.
  std::string big(3 << 20, 'x');  // more than a pipe holds
  for (std::size_t i = 0; i < big.size(); i += 4099) big[i] = char('a' + i % 26);
  // Each case holds the exact output, errors and status; a child ended by a signal reports 128
  // plus its number, as in the `yes` cases. The argument-0 case builds its expected string with a
  // length of 25 (6 bytes for "kitty" and its NUL, 19 for the path and its NUL), because
  // /proc/self/cmdline separates arguments with NULs.
  struct Case {
    std::string what;
    Command command;
    std::string out, err;
    int status;
  } cases[] = {
      {"output, errors and status", command_for("sh", {"-c", "printf out; printf err >&2; exit 3"}),
       "out", "err", 3},
      {"argument 0 and the arguments",
       command_for("cat", {"/proc/self/cmdline"}, [](Command& c) { c.argv0 = "kitty"; }),
       std::string("kitty\0/proc/self/cmdline\0", 25), "", 0},
      {"the folder", command_for("pwd", {}, [&](Command& c) { c.cwd = dir.path(); }),
       dir.path().string() + "\n", "", 0},
      {"the environment, added to and replaced",
       command_for("sh", {"-c", "printf '%s %s' \"$KIT_A\" \"$HOME\""},
                   [](Command& c) {
                     // KIT_A is added, while HOME normally comes from the test's own environment,
                     // so one printf checks both adding and replacing.
                     c.env = {"KIT_A=1", "HOME=/elsewhere"};
                   }),
       "1 /elsewhere", "", 0},
      {"input bytes", command_for("cat", {}, [](Command& c) { c.input = "typed\n"; }), "typed\n",
       "", 0},
      {"input beyond a pipe's size", command_for("cat", {}, [&](Command& c) { c.input = big; }),
       big, "", 0},
      {"no input", command_for("cat"), "", "", 0},
      {"a closed standard descriptor",
       command_for("sh",
                   {"-c", "if [ -e /proc/$$/fd/1 ]; then echo open >&2; else echo closed >&2; fi"},
                   [](Command& c) { c.out = Stream::closed(); }),
       "", "closed\n", 0},
      {"input from a file",
       command_for("cat", {}, [&](Command& c) { c.in = Stream::file(dir / "answers"); }),
       "from the file\n", "", 0},
      {"output and errors through pipes",
       command_for("sh", {"-c", "printf out; printf err >&2"},
                   [](Command& c) {
                     c.out = Stream::pipe();
                     c.err = Stream::pipe();
                   }),
       "out", "err", 0},
      {"output on a full disk",
       command_for("sh", {"-c", "printf out 2>/dev/null || echo failed >&2"},
                   [](Command& c) { c.out = Stream::file("/dev/full"); }),
       "", "failed\n", 0},
      // A reader that stops: the program meets the closed end (`yes` dies of SIGPIPE).
      {"a reader that stops after 100 bytes",
       command_for("yes", {}, [](Command& c) { c.out = Stream::reader_that_stops(100); }),
       yes_lines, "", 128 + SIGPIPE},
      {"a reader gone before the first byte",
       command_for("yes", {}, [](Command& c) { c.out = Stream::reader_that_stops(0); }), "", "",
       128 + SIGPIPE},
      {"a pipe of one page for a reader that stops",
       body_for([] { return fcntl(1, F_GETPIPE_SZ) == 4096 ? 0 : 1; },
                [](Command& c) { c.out = Stream::reader_that_stops(10); }),
       "", "", 0},
      {"signals left ignored",
       body_for(
           [] {
             // A null new action only reads the current one, so the body changes nothing that it
             // checks.
             struct sigaction hup, interrupt, term;
             sigaction(SIGHUP, nullptr, &hup);
             sigaction(SIGINT, nullptr, &interrupt);
             sigaction(SIGTERM, nullptr, &term);
             // Only those listed: SIGTERM keeps what the test has (the kit's handler,
             // where the test's program links the kit's signal handling, or the default).
             return hup.sa_handler == SIG_IGN && interrupt.sa_handler == SIG_IGN &&
                            term.sa_handler != SIG_IGN
                        ? 0
                        : 1;
           },
           [](Command& c) {
             // SIGTERM is left out so the check above can tell a listed signal from an unlisted
             // one.
             c.ignored_signals = {SIGINT, SIGHUP};
           }),
       "", "", 0},
      {"no core files", command_for("sh", {"-c", "ulimit -c"}), "0\n", "", 0},
  };
  for (const Case& c : cases) {
    ToolRun run = run_program(c.command);
    // Compared with == inside EXPECT_TRUE so that a mismatch in the 3 MiB case prints a size
    // rather than megabytes of text.
    EXPECT_TRUE(run.out == c.out) << c.what << ": " << run.out.size() << " bytes out";
    EXPECT_EQ(run.err, c.err) << c.what;
    EXPECT_EQ(run.status, c.status) << c.what;
  }
}

TEST(Process, InputFromADescriptorSharesItsOffset) {
  TempDir dir;
  write_file(dir / "answers", "first\nsecond\n");
  // Opened by the test itself, so the offset that the child moves is one the test can query
  // afterwards.
  int answers = open((dir / "answers").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(answers, 0);
  ToolRun run = run_program(
      command_for("head", {"-c", "6"}, [&](Command& c) { c.in = Stream::descriptor(answers); }));
  EXPECT_EQ(run.out, "first\n");
  // head takes exactly 6 bytes, and the shared open file description leaves the test's offset at
  // 6, not back at 0.
  EXPECT_EQ(lseek(answers, 0, SEEK_CUR), 6);
  close(answers);
}

TEST(Process, OutputsToFiles) {
  TempDir dir;
  // Longer than what the program writes, so a file opened without truncation would read "outer and
  // longer" instead of "out".
  write_file(dir / "out.txt", "older and longer");
  ToolRun run =
      run_program(command_for("sh", {"-c", "printf out; printf err >&2"}, [&](Command& c) {
        c.out = Stream::file(dir / "out.txt");
        c.err = Stream::file(dir / "err.txt");
      }));
  EXPECT_EQ(run.status, 0);
  // Both streams went to files, so nothing was collected from them.
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(read_file(dir / "out.txt"), "out");  // emptied first, as `>FILE` does
  EXPECT_EQ(read_file(dir / "err.txt"), "err");
}

TEST(Process, AHeldInputTakesWhatIsSentUntilItsEnd) {
  auto held = [](Command& c) {
    c.in = Stream::pipe();
    c.out = Stream::pipe();
  };
  // Both ends are pipes, so the input stays open after the first bytes and the test can send more.
  Command command = command_for("cat", {}, held);
  command.input = "first\n";
  Process child(command);
  EXPECT_TRUE(child.read_until("first\n")) << child.screen();
  // cat still running shows that sending `input` did not close its standard input.
  EXPECT_TRUE(child.running()) << "the input ended with the first bytes";
  child.send("second\n");
  EXPECT_TRUE(child.read_until("first\nsecond\n")) << child.screen();
  // Closing the input is what lets cat see its end; without it cat never ends.
  child.close_input();
  ToolRun run = child.finish();
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "first\nsecond\n");

  // Far more than both pipes hold: the output is taken while the input is written.
  std::string big(4 << 20, 'b');
  // 4 << 20 is 4194304 bytes, far beyond both pipes, so send() can finish only if the output is
  // drained at the same time.
  Process copy(command_for("cat", {}, held));
  copy.send(big);
  EXPECT_TRUE(copy.finish().out == big);
}

TEST(Process, ReadsUntilAConditionHolds) {
  Process child(command_for("sh", {"-c", "echo one; read line; echo two"}, [](Command& c) {
    c.in = Stream::pipe();
    c.out = Stream::pipe();
  }));
  // screen() is what the child has printed so far. The next read_until waits only 100 ms and must
  // come back false while the shell sits in `read`.
  EXPECT_TRUE(child.read_until([&] { return child.screen() == "one\n"; })) << child.screen();
  // Nothing more comes while the program waits for a line.
  EXPECT_FALSE(child.read_until([&] { return child.screen() != "one\n"; }, 100ms));
  child.send("\n");
  EXPECT_TRUE(child.read_until("two\n")) << child.screen();
  // Its output has closed: nothing can come any more.
  EXPECT_FALSE(child.read_until("three"));
  EXPECT_EQ(child.finish().status, 0);
}

TEST(Process, OnlyTheDescriptorsAskedForAreInherited) {
  int kept[2], other[2];
  ASSERT_EQ(pipe2(kept, O_CLOEXEC), 0);
  ASSERT_EQ(pipe(other), 0);  // without close-on-exec, and still not passed on
  // The script writes to kept[1] by its number and looks for other[1] under /proc, so only the
  // first is expected to exist in the child.
  std::string script = "echo kept >&" + std::to_string(kept[1]) + "; [ -e /proc/$$/fd/" +
                       std::to_string(other[1]) + " ] && echo leaked";
  ToolRun run =
      run_program(command_for("sh", {"-c", script}, [&](Command& c) { c.inherited = {kept[1]}; }));
  // The test's write end is closed first so that read() returns 0 at once if the child wrote
  // nothing, rather than blocking on an open pipe.
  close(kept[1]);
  char got[16] = {};
  // sizeof got - 1 keeps the last byte zero for EXPECT_STREQ.
  EXPECT_EQ(read(kept[0], got, sizeof got - 1), 5);
  EXPECT_STREQ(got, "kept\n");
  EXPECT_EQ(run.out, "");
  for (int fd : {kept[0], other[0], other[1]}) close(fd);
}

TEST(Process, SignalsStartAtTheirDefaults) {
  // Ignored and blocked here; neither reaches the program.
  struct sigaction ignore = {}, before = {};
  ignore.sa_handler = SIG_IGN;
  // SIGPIPE is ignored and SIGUSR1 blocked in the test; both are put back right after the run so
  // later tests see the usual state.
  sigaction(SIGPIPE, &ignore, &before);
  sigset_t blocked, mask_before;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGUSR1);
  pthread_sigmask(SIG_BLOCK, &blocked, &mask_before);
  // grep prints the SigBlk line and then the SigIgn line, in the order that /proc/self/status
  // lists them.
  ToolRun run = run_program(command_for("grep", {"-E", "^Sig(Ign|Blk)", "/proc/self/status"}));
  pthread_sigmask(SIG_SETMASK, &mask_before, nullptr);
  sigaction(SIGPIPE, &before, nullptr);
  // Signals 32 and 33 belong to the C library, which sets them up itself in each program
  // (and will not let them be changed): whatever an outer process left there does not count.
  const unsigned long long library_signals = 3ull << 31;
  // library_signals is 3ull << 31, bits 31 and 32, because these masks put signal n at bit n - 1.
  // The space in the format skips the newline between the two lines, and the count of 2 is checked
  // so a failed parse cannot pass.
  unsigned long long blocked_bits = ~0ull, ignored_bits = ~0ull;
  ASSERT_EQ(std::sscanf(run.out.c_str(), "SigBlk:%llx SigIgn:%llx", &blocked_bits, &ignored_bits),
            2)
      << run.out;
  EXPECT_EQ(blocked_bits & ~library_signals, 0u) << run.out;
  EXPECT_EQ(ignored_bits & ~library_signals, 0u) << run.out;
}

TEST(Process, FunctionsRunInTheChild) {
  Command command;
  command.body = [] {
    std::printf("in the child");
    // Flushed before returning, since stdout on a pipe is fully buffered and the text must reach
    // `out`.
    std::fflush(stdout);
    return 7;
  };
  ToolRun run = run_program(command);
  EXPECT_EQ(run.out, "in the child");
  EXPECT_EQ(run.status, 7);
}

TEST(Process, FunctionsKeepTheSignalsOfTheTest) {
  // A body goes on from the test's state, such as a signal that the kit ignores once.
  struct sigaction ignore = {}, before = {};
  ignore.sa_handler = SIG_IGN;
  // Restored at the end so that the ignored SIGXFSZ does not reach later tests.
  sigaction(SIGXFSZ, &ignore, &before);
  Command command;
  command.body = [] {
    struct sigaction now;
    sigaction(SIGXFSZ, nullptr, &now);
    return now.sa_handler == SIG_IGN ? 0 : 1;
  };
  EXPECT_EQ(run_program(command).status, 0);
  sigaction(SIGXFSZ, &before, nullptr);
}

TEST(Process, AsNobody) {
  if (geteuid() != 0) GTEST_SKIP() << "only root can change user";
  Command command;
  command.as_nobody = true;
  command.body = [] {
    return getuid() == 65534 && geteuid() == 65534 && getgid() == 65534 &&
                   getgroups(0, nullptr) == 0
               ? 0
               : 1;
  };
  EXPECT_EQ(run_program(command).status, 0);
}

TEST(Process, AMissingProgramFailsTheTestNamingTheScript) {
  ToolRun run;
  // run is assigned inside the macro so its status can be checked after the expected failure,
  // whose message must name scripts/deps.
  EXPECT_NONFATAL_FAILURE(run = run_program(command_for("kit-no-such-program")), "scripts/deps");
  EXPECT_EQ(run.status, 127);
}

TEST(Process, AProcessBeyondItsTimeIsKilledAndTheTestFails) {
  Process child(waits_forever());
  ToolRun run;
  // The child pauses forever, so finish(1s) must time out, kill it and report the failure.
  EXPECT_NONFATAL_FAILURE(run = child.finish(1s), "did not end within 1 s");
  EXPECT_EQ(run.status, 128 + SIGKILL);
  EXPECT_FALSE(child.running());
}

TEST(Process, StopAndGoOn) {
  Process child(waits_forever());
  ASSERT_TRUE(child.stop());
  // 'T' is the state letter of a process stopped by a signal.
  EXPECT_EQ(process_state(child.pid()), 'T');
  child.resume();
  EXPECT_NE(process_state(child.pid()), 'T');
  child.signal(SIGTERM);
  EXPECT_EQ(child.finish().status, 128 + SIGTERM);
  EXPECT_FALSE(child.stop()) << "an ended process cannot be stopped";
}

TEST(Process, HeldBetweenSystemCalls) {
  TempDir dir;
  std::string text(1 << 20, 'r');
  write_file(dir / "data", text);
  TracedProcess child(command_for("cat", {"data"}, [&](Command& c) { c.cwd = dir.path(); }));
  // Canonical, because the links under /proc/<pid>/fd name the resolved absolute path.
  const std::string data = std::filesystem::canonical(dir / "data").string();
  // Held from its start until it has read a first piece of the file.
  bool held = step_until(child, [&] {
    // cat's file lands on a descriptor above the three standard ones; 3 to 9 is where it is looked
    // for.
    for (int fd = 3; fd < 10; ++fd) {
      std::string link = "/proc/" + std::to_string(child.pid()) + "/fd/" + std::to_string(fd);
      char target[4096];
      ssize_t n = readlink(link.c_str(), target, sizeof target);
      if (n <= 0 || std::string(target, std::size_t(n)) != data) continue;
      std::ifstream info("/proc/" + std::to_string(child.pid()) + "/fdinfo/" + std::to_string(fd));
      std::string key;
      long long position = 0;
      // The first line of fdinfo is "pos:" and the offset, so a position above 0 means cat has
      // read at least once.
      return info >> key >> position && position > 0;
    }
    return false;
  });
  ASSERT_TRUE(held);
  // 't' rather than 'T': the stop is the tracer's, not a signal's.
  EXPECT_EQ(process_state(child.pid()), 't');  // stopped by the tracer
  child.resume();
  ToolRun run = child.finish();
  EXPECT_EQ(run.status, 0);
  EXPECT_TRUE(run.out == text);

  // A condition that never holds: the program ends first.
  TracedProcess quick(command_for("true"));
  EXPECT_FALSE(step_until(quick, [] { return false; }));
  EXPECT_EQ(quick.finish().status, 0);

  // One that the test has let go is held no more.
  TracedProcess let_go(command_for("true"));
  // A traced process starts held.
  EXPECT_TRUE(let_go.held());
  let_go.resume();
  EXPECT_FALSE(let_go.held());
  EXPECT_NONFATAL_FAILURE(step_until(let_go, [] { return true; }), "traced");
  EXPECT_EQ(let_go.finish().status, 0);
}

TEST(Process, OnATerminal) {
  Command command;
  command.body = [] {
    winsize size{};
    ioctl(0, TIOCGWINSZ, &size);
    bool controlling = tcgetpgrp(0) == getpgrp();
    // Prints 1 for each standard stream that is a terminal, then the window size and whether its
    // group owns the terminal; the test expects "111 30x100 controlling".
    std::printf("%d%d%d %dx%d %s\n", isatty(0), isatty(1), isatty(2), size.ws_row, size.ws_col,
                controlling ? "controlling" : "not controlling");
    std::fflush(stdout);
    termios raw;
    tcgetattr(0, &raw);
    cfmakeraw(&raw);
    // Raw mode hands over each key at once and turns off echo, so the screen shows only the
    // bracketed copies.
    tcsetattr(0, TCSANOW, &raw);
    // Echoes every key in brackets until q.
    for (char key = 0; key != 'q';) {
      if (read(0, &key, 1) != 1) return 1;
      char shown[3] = {'[', key, ']'};
      if (write(1, shown, 3) != 3) return 1;
    }
    return 5;
  };
  TerminalProcess child(command, TerminalSize{30, 100});
  EXPECT_TRUE(child.read_until("111 30x100 controlling\r\n")) << child.screen();
  // Waiting until the body reads means raw mode is already set; keys typed earlier would be echoed
  // and line-buffered by the terminal.
  EXPECT_TRUE(child.wait_until_reading());
  EXPECT_TRUE(child.type("ab"));
  EXPECT_TRUE(child.read_until("[a][b]")) << child.screen();
  EXPECT_TRUE(child.type("q"));
  ToolRun run = child.finish();
  EXPECT_EQ(run.status, 5);
  // find rather than equality, since out also holds the first line, which comes in the same stream
  // as the keys.
  EXPECT_NE(run.out.find("[a][b][q]"), std::string::npos) << run.out;
  EXPECT_FALSE(child.wait_until_reading()) << "an ended program waits for no keys";
}

TEST(Process, OnATerminalWithStreamsOfTheirOwn) {
  TempDir dir;
  struct Case {
    std::string what;
    TerminalCommand command;
    std::string screen, file;
  } cases[] = {
      {"standard input read-only",
       reading_only(body_for(
           [] {
             bool read_only = (fcntl(0, F_GETFL) & O_ACCMODE) == O_RDONLY;
             std::printf("%d%d%d %s\n", isatty(0), isatty(1), isatty(2),
                         read_only ? "read-only" : "read-write");
             std::fflush(stdout);
             return 0;
           },
           [](Command&) {})),
       "111 read-only\r\n", ""},
      {"standard output to a file",
       command_for("sh", {"-c", "echo to the file; echo to the terminal >&2"},
                   [&](Command& c) { c.out = Stream::file(dir / "out.txt"); }),
       "to the terminal\r\n", "to the file\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Emptied before each case: the first case expects the file to stay empty, and the second
    // writes to it.
    write_file(dir / "out.txt", "");
    TerminalProcess child(c.command, TerminalSize{});
    ToolRun run = child.finish();
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, c.screen);
    EXPECT_EQ(read_file(dir / "out.txt"), c.file);
  }
}

TEST(Process, KeysGoInWhileTheScreenIsTaken) {
  // cat on a terminal without echo gives every line back: far more than the terminal
  // holds unread in either direction.
  std::string lines;
  // 5000 lines of 99 letters and a newline, 500000 bytes in all.
  for (int i = 0; i < 5000; ++i) lines += std::string(99, char('a' + i % 26)) + "\n";
  TerminalProcess child(command_for("sh", {"-c", "stty -echo; echo ready; exec cat"}),
                        TerminalSize{});
  ASSERT_TRUE(child.read_until("ready\r\n"));
  child.send(lines);
  // "\x04" is the usual end-of-file key; at the start of a line it makes cat's read return 0.
  child.send("\x04");
  ToolRun run = child.finish();
  EXPECT_EQ(run.status, 0);
  // 5001 newlines: the 5000 lines and "ready".
  EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 5001);
  // The terminal turns each "\n" into "\r\n", so the 5000 lines add 5000 bytes, while "ready\r\n"
  // is counted as it arrives.
  EXPECT_EQ(run.out.size(), std::string("ready\r\n").size() + lines.size() + 5000);
}

TEST(Process, UnderJobControl) {
  TerminalProcess job(as_job(command_for("cat")), TerminalSize{});
  ASSERT_TRUE(job.wait_until_reading());
  // Stopped and continued by the test.
  ASSERT_TRUE(job.stop());
  EXPECT_EQ(process_state(job.pid()), 'T');
  job.resume();
  EXPECT_EQ(job.next_event(), "continued");
  // Ctrl-Z really stops it: it has a parent of its session in another process group.
  job.send(std::string(1, char(job.terminal_mode().c_cc[VSUSP])));
  EXPECT_EQ(job.next_event(), "stopped " + std::to_string(SIGTSTP));
  EXPECT_EQ(process_state(job.pid()), 'T');
  // In the background it stops again as soon as it reads the terminal; in the foreground
  // it reads.
  job.resume_in_background();
  EXPECT_EQ(job.next_event(), "continued");
  // SIGTTIN: the background job read the terminal and was stopped for it.
  EXPECT_EQ(job.next_event(), "stopped " + std::to_string(SIGTTIN));
  job.resume();
  EXPECT_EQ(job.next_event(), "continued");
  job.send("line\n");
  // Each line appears twice: once as the terminal's echo and once as cat's copy.
  EXPECT_TRUE(job.read_until("line\r\nline\r\n")) << job.screen();
  job.send("\x04");
  EXPECT_EQ(job.next_event(), "exited 0");
  EXPECT_EQ(job.finish().status, 0);
  // After the end the shell reports nothing more, so next_event gives "" once its second runs out.
  EXPECT_EQ(job.next_event(1s), "");
}

TEST(Process, AJobHasTheForegroundAndIsNoSessionLeader) {
  TerminalCommand command = as_job(body_for(
      [] {
        bool foreground = tcgetpgrp(0) == getpgrp() && getpgrp() == getpid();
        bool leader = getsid(0) == getpid();
        std::printf("%s, %s\n", foreground ? "foreground" : "background",
                    leader ? "session leader" : "no session leader");
        std::fflush(stdout);
        raise(SIGTERM);
        return 0;
      },
      [](Command&) {}));
  TerminalProcess job(command, TerminalSize{});
  // The body's raise(SIGTERM) kills it before its return 0 is reached.
  EXPECT_EQ(job.next_event(), "killed " + std::to_string(SIGTERM));
  ToolRun run = job.finish();
  EXPECT_EQ(run.status, 128 + SIGTERM);
  // The job leads its own process group but not the session, which its shell leads.
  EXPECT_EQ(run.out, "foreground, no session leader\r\n");
}

TEST(Process, WhatCannotStartFailsTheTest) {
  TempDir dir;
  write_file(dir / "not-a-program", "neither a script nor machine code");
  // owner_all makes the file executable, so the start fails at exec rather than on permissions.
  std::filesystem::permissions(dir / "not-a-program", std::filesystem::perms::owner_all);
  enum class Layer { plain, job, traced };
  auto in_no_folder = [](Command& c) { c.cwd = "/no/such/folder"; };
  const std::string no_program = (dir / "not-a-program").string();
  struct Case {
    std::string what;
    Command command;
    Layer layer;
    std::string failure;
  } cases[] = {
      {"a file that is not there",
       command_for("cat", {}, [](Command& c) { c.in = Stream::file("/no/such/folder/in"); }),
       Layer::plain, "/no/such/folder/in: No such file or directory"},
      {"a descriptor that is not open",
       command_for("cat", {}, [](Command& c) { c.in = Stream::descriptor(999); }), Layer::plain,
       "descriptor 999"},
      {"a job in a folder that is not there", command_for("cat", {}, in_no_folder), Layer::job,
       "cannot change folder"},
      {"a job that is no program", command_for(no_program), Layer::job, "cannot exec"},
      {"a traced program in a folder that is not there", command_for("cat", {}, in_no_folder),
       Layer::traced, "cannot change folder"},
      {"a traced program that is no program", command_for(no_program), Layer::traced,
       "cannot exec"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::unique_ptr<Process> child;
    // Wrapped in a lambda so EXPECT_NONFATAL_FAILURE gets one statement; `child` is captured by
    // reference so the object outlives the macro.
    auto start = [&] {
      switch (c.layer) {
        case Layer::plain:
          child = std::make_unique<Process>(c.command);
          break;
        case Layer::job:
          child = std::make_unique<TerminalProcess>(as_job(c.command), TerminalSize{});
          break;
        case Layer::traced:
          child = std::make_unique<TracedProcess>(c.command);
          break;
      }
    };
    EXPECT_NONFATAL_FAILURE(start(), c.failure);
    // A program that could not start still finishes, with status 127.
    EXPECT_EQ(child->finish().status, 127);
  }
  // Without job_control the job-only calls must fail the test rather than wait.
  TerminalProcess plain(command_for("true"), TerminalSize{});
  EXPECT_NONFATAL_FAILURE(plain.next_event(), "job_control");
  EXPECT_NONFATAL_FAILURE(plain.resume_in_background(), "job_control");
}

}  // namespace
}  // namespace kit::testing
