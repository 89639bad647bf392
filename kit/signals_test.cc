// Stops, continues and fatal signals, tried on the built tools on a real pseudo-terminal
// under a job-control parent, as a user meets them: Ctrl-Z at a prompt and while a file is
// being opened, `fg`, Ctrl-C and the signals that end a program, and signals that the
// parent left ignored.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "kit/test_support.h"
#include "kit/test_terminal.h"

namespace kit {
namespace {

using testing::Command;
using testing::cooked_mode;
using testing::key_for;
using testing::Process;
using testing::raw_mode;
using testing::Screen;
using testing::TerminalCommand;
using testing::TerminalProcess;
using testing::TerminalSize;
using testing::wait_for_prompt;

std::string stopped_by(int signal_number) { return "stopped " + std::to_string(signal_number); }
std::string killed_by(int signal_number) { return "killed " + std::to_string(signal_number); }

// The table that steptab2 writes for the answers 10000 and 3000, from a run that reads
// them from a pipe.
std::string table_for_10000_3000() {
  testing::TempDir reference;
  testing::ToolRun piped = testing::run_tool("steptab2", {}, "10000\n3000\n", reference.path());
  EXPECT_EQ(piped.status, 0) << piped.err;
  std::string table = testing::read_file(reference / "s2.inc");
  EXPECT_FALSE(table.empty()) << "steptab2 wrote no table";
  return table;
}

// steptab2 wrote in `dir` the table for the answers 10000 and 3000.
void expect_the_worked_table(const testing::TempDir& dir) {
  EXPECT_TRUE(testing::read_file(dir / "s2.inc") == table_for_10000_3000()) << "s2.inc differs";
}

// A built tool in `folder` on a new terminal, started as a shell with job control
// starts a program.
TerminalCommand tool_job(const std::string& tool, const std::filesystem::path& folder,
                         const std::vector<std::string>& args = {}) {
  TerminalCommand command;
  command.program = testing::tool_path(tool);
  command.args = args;
  command.cwd = folder;
  command.job_control = true;
  return command;
}

// At steptab2's first question, types `typed` and waits until the editor shows it.
void type_at_first_question(TerminalProcess& job, Screen& screen, const std::string& typed) {
  ASSERT_TRUE(wait_for_prompt(job, "Interrupt Freq, Hz:? ")) << job.screen();
  job.send(typed);
  ASSERT_TRUE(job.read_until([&] {
    return screen.follow(job.screen()).row(0) == "Interrupt Freq, Hz:? " + typed;
  })) << screen.dump();
}

// Ends the first answer with `rest` (10000 in all), answers 3000, and waits for the
// closing wait.
void answer_to_the_closing_wait(TerminalProcess& job, const std::string& rest) {
  job.send(rest + "\r");
  ASSERT_TRUE(wait_for_prompt(job, "Maximum RPM:? ")) << job.screen();
  job.send("3000\r");
  ASSERT_TRUE(wait_for_prompt(job, ", End Prog, Any Key 2 Exit")) << job.screen();
}

// Ctrl-Z, then `fg`: the job stops (and stays stopped, using no processor), the terminal
// is cooked meanwhile, and after the continue it is raw again with `shown` drawn anew.
void stop_and_continue(TerminalProcess& job, Screen& screen, const std::string& shown) {
  job.send(key_for(job, SIGTSTP));
  ASSERT_EQ(job.next_event(), stopped_by(SIGTSTP)) << "Ctrl-Z did not stop the program";
  EXPECT_EQ(testing::process_state(job.pid()), 'T');
  EXPECT_TRUE(cooked_mode(job.terminal_mode()))
      << "the terminal stayed raw while the program was stopped";
  std::size_t mark = job.screen().size();
  job.resume();
  ASSERT_EQ(job.next_event(), "continued");
  ASSERT_TRUE(job.read_until([&] { return job.screen().find(shown, mark) != std::string::npos; }))
      << "not drawn again after fg: " << job.screen();
  EXPECT_TRUE(raw_mode(job.terminal_mode())) << "the terminal is not raw again after fg";
  screen.follow(job.screen());
  EXPECT_EQ(screen.row(screen.cursor_row()), shown) << screen.dump();
  EXPECT_EQ(screen.cursor_column(), shown.size());
}

TEST(Signals, CtrlZAtAPromptStopsAndFgGoesOn) {
  testing::TempDir dir;
  TerminalProcess job(tool_job("steptab2", dir.path()), TerminalSize{});
  Screen screen(80, 24);
  ASSERT_NO_FATAL_FAILURE(type_at_first_question(job, screen, "100"));
  stop_and_continue(job, screen, "Interrupt Freq, Hz:? 100");
  ASSERT_NO_FATAL_FAILURE(answer_to_the_closing_wait(job, "00"));
  // Once more at the closing wait.
  stop_and_continue(job, screen, ", End Prog, Any Key 2 Exit");
  job.send("\r");
  EXPECT_EQ(job.next_event(), "exited 0");
  job.finish();
  EXPECT_TRUE(cooked_mode(job.terminal_mode()));
  expect_the_worked_table(dir);
  EXPECT_EQ(screen.follow(job.screen()).unknown(), "");
}

// Ctrl-Z, then `bg`: in the background the editor may not take the terminal, so the
// program stops again (on SIGTTOU) instead of reading keys; `fg` then goes on as usual.
TEST(Signals, CtrlZThenBgThenFg) {
  testing::TempDir dir;
  TerminalProcess job(tool_job("steptab2", dir.path()), TerminalSize{});
  Screen screen(80, 24);
  ASSERT_NO_FATAL_FAILURE(type_at_first_question(job, screen, "10"));
  job.send(key_for(job, SIGTSTP));
  ASSERT_EQ(job.next_event(), stopped_by(SIGTSTP));
  job.resume_in_background();
  ASSERT_EQ(job.next_event(), "continued");
  ASSERT_EQ(job.next_event(), stopped_by(SIGTTOU)) << "the program took the terminal from bg";
  EXPECT_EQ(testing::process_state(job.pid()), 'T');
  EXPECT_TRUE(cooked_mode(job.terminal_mode()));
  std::size_t mark = job.screen().size();
  job.resume();
  ASSERT_EQ(job.next_event(), "continued");
  ASSERT_TRUE(wait_for_prompt(job, "Interrupt Freq, Hz:? 10", mark)) << job.screen();
  ASSERT_NO_FATAL_FAILURE(answer_to_the_closing_wait(job, "000"));
  job.send("\r");
  EXPECT_EQ(job.next_event(), "exited 0");
  expect_the_worked_table(dir);
}

// The system call a process waits in, from /proc; -1 while it runs or when unknown.
long waiting_in(pid_t pid) {
  std::ifstream info("/proc/" + std::to_string(pid) + "/syscall");
  long number = -1;
  return info >> number ? number : -1;
}

// branchscan waits at its pause (the terminal sends each line end CR LF as CR CR LF), then opens
// its listing: a named pipe, so the open waits for a writer. Ctrl-Z there, `fg`, and the open goes
// on; the listing is read.
TEST(Signals, CtrlZWhileOpeningAFileAndFgGoesOn) {
  testing::TempDir dir;
  std::filesystem::path listing = dir / "listing.txt";
  ASSERT_EQ(mkfifo(listing.c_str(), 0600), 0);
  TerminalProcess job(tool_job("branchscan", dir.path(), {"listing.txt"}), TerminalSize{});
  ASSERT_TRUE(wait_for_prompt(job, "megabytes\r\r\n? ")) << job.screen();
  job.send("\r");
  ASSERT_TRUE(job.read_until("Dis Asm FileName= listing.txt")) << job.screen();
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (waiting_in(job.pid()) != SYS_openat && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  ASSERT_EQ(waiting_in(job.pid()), SYS_openat) << "branchscan is not waiting to open its listing";

  job.send(key_for(job, SIGTSTP));
  ASSERT_EQ(job.next_event(), stopped_by(SIGTSTP)) << "Ctrl-Z did not stop the program";
  EXPECT_EQ(testing::process_state(job.pid()), 'T');
  job.resume();
  ASSERT_EQ(job.next_event(), "continued");

  std::thread writer([&] {
    int fd = open(listing.c_str(), O_WRONLY);  // waits for branchscan's open
    if (fd < 0) return;
    static constexpr char line[] = "a line of the listing\r\n";
    if (write(fd, line, sizeof line - 1) < 0) ADD_FAILURE() << "cannot write the listing";
    close(fd);
  });
  bool read = wait_for_prompt(job, "Strings= 1, Warnings= 0\r\r\n? ");
  if (read) job.send("\r");
  std::string end = read ? job.next_event() : "";
  // A writer still waiting for a reader is let go before it is joined.
  int release = open(listing.c_str(), O_RDONLY | O_NONBLOCK);
  writer.join();
  if (release >= 0) close(release);
  EXPECT_TRUE(read) << job.screen();
  EXPECT_EQ(end, "exited 0");
  EXPECT_EQ(job.screen().find("cannot open"), std::string::npos) << job.screen();
}

// Every way a signal ends a program at a prompt gives the terminal back cooked.
TEST(Signals, FatalSignalsGiveTheTerminalBack) {
  struct Case {
    int signal_number;
    bool typed;  // sent by the terminal for its key, rather than by kill
  } cases[] = {
      {SIGINT, true},   {SIGQUIT, true},  {SIGINT, false},  {SIGTERM, false}, {SIGHUP, false},
      {SIGQUIT, false}, {SIGALRM, false}, {SIGUSR1, false}, {SIGXCPU, false}, {SIGABRT, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(strsignal(c.signal_number)) + (c.typed ? ", typed" : ", sent"));
    testing::TempDir dir;
    TerminalProcess job(tool_job("steptab2", dir.path()), TerminalSize{});
    Screen screen(80, 24);
    ASSERT_NO_FATAL_FAILURE(type_at_first_question(job, screen, "12"));
    ASSERT_TRUE(raw_mode(job.terminal_mode()));
    if (c.typed) {
      job.send(key_for(job, c.signal_number));
    } else {
      job.signal(c.signal_number);
    }
    EXPECT_EQ(job.next_event(), killed_by(c.signal_number));
    EXPECT_TRUE(cooked_mode(job.terminal_mode()));
  }
}

// A program started with Ctrl-C and Ctrl-\ ignored (as a shell without job control starts
// a program in the background) keeps them ignored, at the prompt too; one started with
// Ctrl-Z ignored does not stop.
TEST(Signals, SignalsIgnoredAtStartStayIgnored) {
  struct Case {
    std::vector<int> ignored;
  } cases[] = {{{SIGINT, SIGQUIT}}, {{SIGTSTP}}};
  for (const Case& c : cases) {
    testing::TempDir dir;
    TerminalCommand command = tool_job("steptab2", dir.path());
    command.ignored_signals = c.ignored;
    TerminalProcess job(command, TerminalSize{});
    Screen screen(80, 24);
    // Keys the editor has not taken yet would be dropped by the terminal with Ctrl-C.
    ASSERT_NO_FATAL_FAILURE(type_at_first_question(job, screen, "100"));
    for (int signal_number : c.ignored) job.send(key_for(job, signal_number));
    ASSERT_NO_FATAL_FAILURE(answer_to_the_closing_wait(job, "00"));
    job.send("\r");
    EXPECT_EQ(job.next_event(), "exited 0");
    expect_the_worked_table(dir);
  }
}

// The masks of handled and ignored signals from /proc.
struct Dispositions {
  std::uint64_t caught = 0, ignored = 0;
  bool caught_one(int s) const { return caught >> (s - 1) & 1; }
  bool ignored_one(int s) const { return ignored >> (s - 1) & 1; }
};

Dispositions dispositions_of(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  Dispositions d;
  std::string key;
  while (status >> key) {
    if (key == "SigCgt:") status >> std::hex >> d.caught >> std::dec;
    if (key == "SigIgn:") status >> std::hex >> d.ignored >> std::dec;
  }
  return d;
}

// The handlers are in place from the start, before any prompt and without a terminal:
// dumpflip without arguments, its standard input a pipe, waiting in its closing wait.
// What the parent left ignored stays ignored.
TEST(Signals, HandlersAreInPlaceFromTheStart) {
  const std::vector<int> handled = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP, SIGCONT};
  struct Case {
    std::vector<int> ignored;
  } cases[] = {{{}}, {{SIGINT, SIGQUIT}}, {{SIGHUP, SIGTSTP}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.ignored));
    Command command;
    command.program = testing::tool_path("dumpflip");
    command.in = testing::Stream::pipe();
    command.out = testing::Stream::pipe();
    command.ignored_signals = c.ignored;
    Process dumpflip(command);
    // The usage lines are the last thing printed before the closing wait.
    ASSERT_TRUE(dumpflip.read_until("HEX to BIN back\r\n")) << dumpflip.screen();
    Dispositions d = dispositions_of(dumpflip.pid());
    dumpflip.close_input();  // the closing wait meets the end of its input
    EXPECT_EQ(dumpflip.finish().status, 0);

    for (int s : handled) {
      bool left_ignored = std::find(c.ignored.begin(), c.ignored.end(), s) != c.ignored.end();
      EXPECT_EQ(d.caught_one(s), !left_ignored) << strsignal(s);
      EXPECT_EQ(d.ignored_one(s), left_ignored) << strsignal(s);
    }
    // Ignored from the start, or handled: never the default that ends the program
    // without giving the terminal back.
    EXPECT_TRUE(d.caught_one(SIGPIPE) || d.ignored_one(SIGPIPE));
  }
}

}  // namespace
}  // namespace kit
