// steptab3 from start to end (the worked example: five include files written) against
// the literal build of its prime list by trial division, in one run; prints both wall
// times and their ratio.
//
//   build/bin/steptab_bench [runs]

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "kit/test_support.h"
#include "steptab/steptab.h"

namespace {

using Clock = std::chrono::steady_clock;

// Wall time elapsed since `start`, as fractional seconds.
double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Runs the program once in `folder` with `input` as standard input; returns its wall time
// in seconds, or a negative value when it failed.
double timed_run(const std::string& program, const std::filesystem::path& folder,
                 const std::filesystem::path& input) {
  // The answers are reopened for every run so each run reads them from the start; a failed open
  // counts as a failed run.
  int answers = open(input.c_str(), O_RDONLY | O_CLOEXEC);
  if (answers < 0) return -1;
  kit::testing::Command command;
  command.program = program;
  command.argv0 = "steptab3";
  command.cwd = folder;
  command.in = kit::testing::Stream::descriptor(answers);
  Clock::time_point start = Clock::now();
  // Wall time includes starting the process and waiting for it to finish; any exit status other
  // than 0 returns -1.
  int status = kit::testing::Process(command).finish().status;
  double elapsed = seconds_since(start);
  close(answers);
  return status == 0 ? elapsed : -1;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 50;
  // The steptab3 binary is looked for next to this executable, found through /proc/self/exe.
  std::string program =
      (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "steptab3").string();

  std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("steptab_bench." + std::to_string(getpid()));
  std::filesystem::create_directories(folder);
  std::filesystem::path input = folder / "answers.txt";
  // Three lines, the last one empty, become every run's standard input.
  std::ofstream(input) << "10000\n3000\n\n";

  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    double elapsed = timed_run(program, folder, input);
    // The first failed run removes the folder and ends the benchmark with status 1.
    if (elapsed < 0) {
      std::fprintf(stderr, "steptab_bench: %s failed\n", program.c_str());
      std::filesystem::remove_all(folder);
      return 1;
    }
    times.push_back(elapsed);
  }
  std::uintmax_t written = 0;
  // Sizes come from the last run's files; `file_size` throws if any of the five is missing.
  for (const char* file : {"s3.inc", "S_100.inc", "S_200.inc", "S_400.inc", "S_800.inc"})
    written += std::filesystem::file_size(folder / file);
  std::filesystem::remove_all(folder);
  std::sort(times.begin(), times.end());
  // Index `size / 2` of the sorted times; with an even count it is the upper middle, for example
  // index 25 of 50 runs.
  double median = times[times.size() / 2];

  Clock::time_point start = Clock::now();
  // Each prime list is built once in this process, with no repeats, using the same limit 80000 for
  // both.
  steptab::PrimeList sieved = steptab::build_prime_list(80000);
  double sieve_time = seconds_since(start);

  start = Clock::now();
  steptab::PrimeList literal = steptab::build_prime_list_by_trial_division(80000);
  double literal_time = seconds_since(start);
  // Both lists must match in entries and count, so the two timings measure the same result.
  if (literal.entries != sieved.entries || literal.count != sieved.count) {
    std::fprintf(stderr, "steptab_bench: the two prime lists differ\n");
    return 1;
  }

  std::printf("steptab3 whole run, worked example (%ju bytes in 5 files), %d runs:\n", written,
              runs);
  std::printf("  median %.2f ms, fastest %.2f ms, slowest %.2f ms\n", median * 1e3,
              times.front() * 1e3, times.back() * 1e3);
  std::printf("prime list of 80000 by sieve, in process: %.2f ms\n", sieve_time * 1e3);
  std::printf("prime list of 80000 by literal trial division: %.2f s\n", literal_time);
  // One literal build divided by the median whole steptab3 run.
  std::printf("ratio, literal prime list / whole steptab3 run (median): %.0f\n",
              literal_time / median);
  return 0;
}
