// The kit's hot paths: print operations into a file, read_line over a large file, and
// one-byte get_bytes over a large file. Each reports bytes per second.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>

#include "kit/console.h"
#include "kit/files.h"
#include "kit/files_internal.h"

namespace {

// Joins `name` onto the system's temporary directory; three benchmarks share kit_bench_out.txt,
// and each removes it when done.
std::string scratch(const char* name) {
  return (std::filesystem::temp_directory_path() / name).string();
}

const std::string& listing_file() {
  // Built only on the first call and kept for the rest of the process; the fixed seed gives the
  // same 200000 lines on every run.
  static const std::string path = [] {
    std::string name = scratch("kit_bench_lines.txt");
    std::ofstream out(name, std::ios::binary);
    std::mt19937 random(1);
    for (int i = 0; i < 200000; ++i) {
      // `i & 0xFFFF` wraps the leading address after FFFF, and `std::hex` stays set on the stream,
      // so the `random() & 0xFFF` value is also written in hex.
      out << "  " << std::hex << (i & 0xFFFF) << "    D7F5     BRA 0x" << (random() & 0xFFF);
      // Between 0 and 39 trailing spaces make the line lengths vary before each CR LF ending.
      out << std::string(random() % 40, ' ') << "\r\n";
    }
    return name;
  }();
  return path;
}

const std::string& random_file() {
  // Sixteen blocks of 1 << 20 bytes give 16 MiB; `char(random())` keeps the low byte of each draw,
  // and seed 2 makes the content repeat across runs.
  static const std::string path = [] {
    std::string name = scratch("kit_bench_random.bin");
    std::ofstream out(name, std::ios::binary);
    std::mt19937 random(2);
    std::string block(1 << 20, '\0');
    for (int i = 0; i < 16; ++i) {
      for (char& c : block) c = char(random());
      out << block;
    }
    return name;
  }();
  return path;
}

void PrintIntegersToFile(benchmark::State& state) {
  std::string name = scratch("kit_bench_out.txt");
  std::int64_t bytes = 0;
  for (auto _ : state) {
    // File slot 2 is opened anew on every iteration, and the size is read only after `file_close`,
    // once the kit has finished writing the whole pass.
    kit::file_open(name, kit::FileMode::output, 2);
    // One million values, from -500000 to 499999, each ending its line.
    for (std::int32_t i = -500000; i < 500000; ++i) kit::print_int(2, i, kit::Ending::line);
    kit::file_close(2);
    bytes += std::int64_t(std::filesystem::file_size(name));
  }
  state.SetBytesProcessed(bytes);
  std::remove(name.c_str());
}
BENCHMARK(PrintIntegersToFile)->Unit(benchmark::kMillisecond);

void PrintTextsToFile(benchmark::State& state) {
  std::string name = scratch("kit_bench_out.txt");
  std::int64_t bytes = 0;
  for (auto _ : state) {
    kit::file_open(name, kit::FileMode::output, 2);
    for (int i = 0; i < 1000000; ++i) {
      // One million rounds of three texts, each with a different ending: none, zone and line.
      kit::print_text(2, "Str=", kit::Ending::none);
      kit::print_text(2, "  0012", kit::Ending::zone);
      kit::print_text(2, "LenBra=", kit::Ending::line);
    }
    kit::file_close(2);
    bytes += std::int64_t(std::filesystem::file_size(name));
  }
  state.SetBytesProcessed(bytes);
  std::remove(name.c_str());
}
BENCHMARK(PrintTextsToFile)->Unit(benchmark::kMillisecond);

void ReadLines(benchmark::State& state) {
  const std::string& name = listing_file();
  std::int64_t bytes = 0;
  std::string line;
  for (auto _ : state) {
    kit::file_open(name, kit::FileMode::input, 1);
    std::int64_t lines = 0;
    while (!kit::at_end(1)) {
      kit::read_line(1, line);
      ++lines;
    }
    // Keeps `lines` in use so the compiler cannot drop the read loop.
    benchmark::DoNotOptimize(lines);
    // The throughput counts the size recorded at open, not the bytes the loop actually read.
    bytes += kit::size_at_open(1);
    kit::file_close(1);
  }
  state.SetBytesProcessed(bytes);
}
BENCHMARK(ReadLines)->Unit(benchmark::kMillisecond);

void GetOneByteAtATime(benchmark::State& state) {
  const std::string& name = random_file();
  std::int64_t bytes = 0;
  for (auto _ : state) {
    kit::file_open(name, kit::FileMode::binary, 1);
    unsigned sum = 0;
    while (!kit::at_end(1)) {
      unsigned char byte;
      // Each call fetches exactly one byte, so the loop makes one call per byte of the 16 MiB
      // file.
      kit::get_bytes(1, 0, &byte, 1);
      sum += byte;
    }
    benchmark::DoNotOptimize(sum);
    bytes += kit::size_at_open(1);
    kit::file_close(1);
  }
  state.SetBytesProcessed(bytes);
}
BENCHMARK(GetOneByteAtATime)->Unit(benchmark::kMillisecond);

// The shape of a hex dump: one byte in, two characters out, through the file table.
void CopyByteToTwoCharacters(benchmark::State& state) {
  const std::string& name = random_file();
  std::string out = scratch("kit_bench_out.txt");
  static const char digits[] = "0123456789ABCDEF";
  std::int64_t bytes = 0;
  for (auto _ : state) {
    kit::file_open(name, kit::FileMode::binary, 1);
    kit::file_open(out, kit::FileMode::output, 2);
    while (!kit::at_end(1)) {
      unsigned char byte;
      kit::get_bytes(1, 0, &byte, 1);
      // The high nibble and then the low nibble pick digits, so byte 0xA7 gives "A7"; the output
      // is twice the input size, but only input bytes are counted.
      char pair[2] = {digits[byte >> 4], digits[byte & 15]};
      kit::print_text(2, std::string_view(pair, 2), kit::Ending::none);
    }
    bytes += kit::size_at_open(1);
    kit::file_close(1);
    kit::file_close(2);
  }
  state.SetBytesProcessed(bytes);
  std::remove(out.c_str());
}
BENCHMARK(CopyByteToTwoCharacters)->Unit(benchmark::kMillisecond);

}  // namespace

// Defines `main`, which runs every benchmark registered above.
BENCHMARK_MAIN();
