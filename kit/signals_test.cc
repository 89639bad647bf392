// Stops, continues and fatal signals, tried on the built tools on a real pseudo-terminal
// under a job-control parent, as a user meets them: Ctrl-Z at a prompt and while a file is
// being opened, `fg`, Ctrl-C and the signals that end a program, and signals that the
// parent left ignored.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "kit/test_support.h"
#include "kit/test_terminal.h"

namespace kit {
namespace {

using testing::JobOptions;
using testing::TerminalJob;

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

// Ctrl-Z, then `fg`: the job stops (and stays stopped, using no processor), the terminal
// is cooked meanwhile, and after the continue it is raw again with `shown` drawn anew.
void stop_and_continue(TerminalJob& job, const std::string& shown) {
  job.type(std::string(1, char(job.mode().c_cc[VSUSP])));
  ASSERT_EQ(job.next_event(), stopped_by(SIGTSTP)) << "Ctrl-Z did not stop the program";
  EXPECT_EQ(job.state(), 'T');
  EXPECT_TRUE(job.cooked()) << "the terminal stayed raw while the program was stopped";
  std::size_t mark = job.sent.size();
  job.continue_in_foreground();
  ASSERT_EQ(job.next_event(), "continued");
  ASSERT_TRUE(job.wait_for_text(shown, mark)) << "not drawn again after fg: " << job.sent;
  EXPECT_TRUE(job.raw()) << "the terminal is not raw again after fg";
  EXPECT_EQ(job.screen.row(job.screen.cursor_row()), shown) << job.screen.dump();
  EXPECT_EQ(job.screen.cursor_column(), shown.size());
}

TEST(Signals, CtrlZAtAPromptStopsAndFgGoesOn) {
  std::string expected_table = table_for_10000_3000();
  testing::TempDir dir;
  TerminalJob job(testing::exec_tool(testing::tool_path("steptab2"), {}),
                  JobOptions().in(dir.path()));
  ASSERT_TRUE(job.wait_for_prompt("Interrupt Freq, Hz:? ")) << job.sent;
  job.type("100");
  ASSERT_TRUE(job.wait_for([&] { return job.screen.row(0) == "Interrupt Freq, Hz:? 100"; }));
  stop_and_continue(job, "Interrupt Freq, Hz:? 100");
  job.type("00\r");
  ASSERT_TRUE(job.wait_for_prompt("Maximum RPM:? ")) << job.sent;
  job.type("3000\r");
  ASSERT_TRUE(job.wait_for_prompt(", End Prog, Any Key 2 Exit")) << job.sent;
  // Once more at the closing wait.
  stop_and_continue(job, ", End Prog, Any Key 2 Exit");
  job.type("\r");
  EXPECT_EQ(job.next_event(), "exited 0");
  job.read_to_end();
  EXPECT_TRUE(job.cooked());
  EXPECT_TRUE(testing::read_file(dir / "s2.inc") == expected_table) << "s2.inc differs";
  EXPECT_EQ(job.screen.unknown(), "");
}

// Ctrl-Z, then `bg`: in the background the editor may not take the terminal, so the
// program stops again (on SIGTTOU) instead of reading keys; `fg` then goes on as usual.
TEST(Signals, CtrlZThenBgThenFg) {
  std::string expected_table = table_for_10000_3000();
  testing::TempDir dir;
  TerminalJob job(testing::exec_tool(testing::tool_path("steptab2"), {}),
                  JobOptions().in(dir.path()));
  ASSERT_TRUE(job.wait_for_prompt("Interrupt Freq, Hz:? ")) << job.sent;
  job.type("10");
  ASSERT_TRUE(job.wait_for([&] { return job.screen.row(0) == "Interrupt Freq, Hz:? 10"; }));
  job.type(std::string(1, char(job.mode().c_cc[VSUSP])));
  ASSERT_EQ(job.next_event(), stopped_by(SIGTSTP));
  job.continue_in_background();
  ASSERT_EQ(job.next_event(), "continued");
  ASSERT_EQ(job.next_event(), stopped_by(SIGTTOU)) << "the program took the terminal from bg";
  EXPECT_EQ(job.state(), 'T');
  EXPECT_TRUE(job.cooked());
  std::size_t mark = job.sent.size();
  job.continue_in_foreground();
  ASSERT_EQ(job.next_event(), "continued");
  ASSERT_TRUE(job.wait_for_prompt("Interrupt Freq, Hz:? 10", mark)) << job.sent;
  job.type("000\r");
  ASSERT_TRUE(job.wait_for_prompt("Maximum RPM:? ")) << job.sent;
  job.type("3000\r");
  ASSERT_TRUE(job.wait_for_prompt(", End Prog, Any Key 2 Exit")) << job.sent;
  job.type("\r");
  EXPECT_EQ(job.next_event(), "exited 0");
  EXPECT_TRUE(testing::read_file(dir / "s2.inc") == expected_table) << "s2.inc differs";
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
  TerminalJob job(testing::exec_tool(testing::tool_path("branchscan"), {"listing.txt"}),
                  JobOptions().in(dir.path()));
  ASSERT_TRUE(job.wait_for_prompt("megabytes\r\r\n? ")) << job.sent;
  job.type("\r");
  ASSERT_TRUE(job.wait_for_text("Dis Asm FileName= listing.txt")) << job.sent;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (waiting_in(job.pid()) != SYS_openat && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  ASSERT_EQ(waiting_in(job.pid()), SYS_openat) << "branchscan is not waiting to open its listing";

  job.type(std::string(1, char(job.mode().c_cc[VSUSP])));
  ASSERT_EQ(job.next_event(), stopped_by(SIGTSTP)) << "Ctrl-Z did not stop the program";
  EXPECT_EQ(job.state(), 'T');
  job.continue_in_foreground();
  ASSERT_EQ(job.next_event(), "continued");

  std::thread writer([&] {
    int fd = open(listing.c_str(), O_WRONLY);  // waits for branchscan's open
    if (fd < 0) return;
    static constexpr char line[] = "a line of the listing\r\n";
    if (write(fd, line, sizeof line - 1) < 0) ADD_FAILURE() << "cannot write the listing";
    close(fd);
  });
  bool read = job.wait_for_prompt("Strings= 1, Warnings= 0\r\r\n? ");
  if (read) job.type("\r");
  std::string end = read ? job.next_event() : "";
  // A writer still waiting for a reader is let go before it is joined.
  int release = open(listing.c_str(), O_RDONLY | O_NONBLOCK);
  writer.join();
  if (release >= 0) close(release);
  EXPECT_TRUE(read) << job.sent;
  EXPECT_EQ(end, "exited 0");
  EXPECT_EQ(job.sent.find("cannot open"), std::string::npos) << job.sent;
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
    TerminalJob job(testing::exec_tool(testing::tool_path("steptab2"), {}),
                    JobOptions().in(dir.path()));
    ASSERT_TRUE(job.wait_for_prompt("Interrupt Freq, Hz:? ")) << job.sent;
    job.type("12");
    ASSERT_TRUE(job.wait_for([&] { return job.screen.row(0) == "Interrupt Freq, Hz:? 12"; }));
    ASSERT_TRUE(job.raw());
    if (c.typed) {
      cc_t key = job.mode().c_cc[c.signal_number == SIGINT ? VINTR : VQUIT];
      job.type(std::string(1, char(key)));
    } else {
      kill(job.pid(), c.signal_number);
    }
    EXPECT_EQ(job.next_event(), killed_by(c.signal_number));
    EXPECT_TRUE(job.cooked());
  }
}

// A program started with Ctrl-C and Ctrl-\ ignored (as a shell without job control starts
// a program in the background) keeps them ignored, at the prompt too; one started with
// Ctrl-Z ignored does not stop.
TEST(Signals, SignalsIgnoredAtStartStayIgnored) {
  std::string expected_table = table_for_10000_3000();
  struct Case {
    std::vector<int> ignored;
  } cases[] = {{{SIGINT, SIGQUIT}}, {{SIGTSTP}}};
  for (const Case& c : cases) {
    testing::TempDir dir;
    TerminalJob job(testing::exec_tool(testing::tool_path("steptab2"), {}),
                    JobOptions().in(dir.path()).ignoring(c.ignored));
    ASSERT_TRUE(job.wait_for_prompt("Interrupt Freq, Hz:? ")) << job.sent;
    job.type("100");
    // Keys the editor has not taken yet would be dropped by the terminal with Ctrl-C.
    ASSERT_TRUE(job.wait_for([&] { return job.screen.row(0) == "Interrupt Freq, Hz:? 100"; }));
    struct termios mode = job.mode();
    for (int signal_number : c.ignored) {
      cc_t key = signal_number == SIGINT    ? mode.c_cc[VINTR]
                 : signal_number == SIGQUIT ? mode.c_cc[VQUIT]
                                            : mode.c_cc[VSUSP];
      job.type(std::string(1, char(key)));
    }
    job.type("00\r");
    ASSERT_TRUE(job.wait_for_prompt("Maximum RPM:? ")) << job.sent;
    job.type("3000\r");
    ASSERT_TRUE(job.wait_for_prompt(", End Prog, Any Key 2 Exit")) << job.sent;
    job.type("\r");
    EXPECT_EQ(job.next_event(), "exited 0");
    EXPECT_TRUE(testing::read_file(dir / "s2.inc") == expected_table) << "s2.inc differs";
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
  std::string tool = testing::tool_path("dumpflip");
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.ignored));
    int in[2], out[2];
    ASSERT_EQ(pipe(in), 0);
    ASSERT_EQ(pipe(out), 0);
    pid_t pid = fork();
    if (pid == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      for (int fd : {in[0], in[1], out[0], out[1]}) close(fd);
      for (int s = 1; s < NSIG; ++s) signal(s, SIG_DFL);
      for (int s : c.ignored) signal(s, SIG_IGN);
      execl(tool.c_str(), "dumpflip", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    // The usage lines are the last thing printed before the closing wait.
    std::string shown;
    char chunk[4096];
    ssize_t n;
    while (shown.find("HEX to BIN back\r\n") == std::string::npos &&
           (n = read(out[0], chunk, sizeof chunk)) > 0)
      shown.append(chunk, std::size_t(n));
    ASSERT_NE(shown.find("HEX to BIN back\r\n"), std::string::npos) << shown;
    Dispositions d = dispositions_of(pid);
    close(in[1]);  // the closing wait meets the end of its input
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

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
