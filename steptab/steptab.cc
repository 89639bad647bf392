#include "steptab/steptab.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "kit/console.h"
#include "kit/files.h"

namespace steptab {
namespace {

using kit::console;
using kit::Ending;

// An upper bound of the n-th prime (n >= 6): n (ln n + ln ln n).
std::int64_t nth_prime_bound(std::int64_t n) {
  if (n < 6) return 13;
  double x = double(n);
  return std::int64_t(x * (std::log(x) + std::log(std::log(x)))) + 1;
}

// Odd-only sieve: composite[k] tells whether 2k + 1 has a factor.
std::vector<bool> odd_composites(std::int64_t bound) {
  std::vector<bool> composite(std::size_t(bound / 2 + 1), false);
  for (std::int64_t p = 3; p * p <= bound; p += 2) {
    if (composite[std::size_t(p / 2)]) continue;
    for (std::int64_t multiple = p * p; multiple <= bound; multiple += 2 * p)
      composite[std::size_t(multiple / 2)] = true;
  }
  return composite;
}

}  // namespace

PrimeList build_prime_list(std::int32_t prime_limit) {
  prime_limit = std::max(prime_limit, 1);  // entry 1 always holds 2
  PrimeList primes;
  primes.entries.assign(std::size_t(prime_limit) + 1, 0);
  primes.entries[1] = 2;
  // Sieve far enough for the prime after the last one kept; the build ends on it, just
  // as the trial division does. The bound is a proven one, the loop a mere safeguard.
  std::int64_t bound = std::min<std::int64_t>(nth_prime_bound(prime_limit + 1), largest_candidate);
  for (;;) {
    std::vector<bool> composite = odd_composites(bound);
    std::int32_t count = 1;
    for (std::int64_t n = 3; n <= bound; n += 2) {
      if (composite[std::size_t(n / 2)]) continue;
      if (++count > prime_limit) {
        primes.count = count;
        return primes;
      }
      primes.entries[std::size_t(count)] = std::uint64_t(n);
    }
    if (bound == largest_candidate) {
      primes.count = count;
      return primes;
    }
    bound = std::min<std::int64_t>(bound * 2, largest_candidate);
  }
}

PrimeList build_prime_list_by_trial_division(std::int32_t prime_limit) {
  prime_limit = std::max(prime_limit, 1);
  PrimeList primes;
  primes.entries.assign(std::size_t(prime_limit) + 1, 0);
  primes.entries[1] = 2;
  std::int32_t count = 1;
  for (std::int32_t candidate = 3; candidate <= largest_candidate; ++candidate) {
    bool divisible = false;
    for (std::int32_t k = 1; k <= count; ++k) {
      if (std::uint64_t(candidate) % primes.entries[std::size_t(k)] == 0) {
        divisible = true;
        break;
      }
    }
    if (divisible) continue;
    if (++count > prime_limit) break;
    primes.entries[std::size_t(count)] = std::uint64_t(candidate);
  }
  primes.count = count;
  return primes;
}

std::optional<std::int32_t> step_target(int step, double delta_step) {
  if (!std::isfinite(delta_step)) return std::nullopt;
  if (delta_step == 0 || step == 0) return 0;
  // delta_step = ±significand × 2^exponent with an integer significand below 2^53, so the
  // product with a step below 2^10 is an integer below 2^63 times the same power of two:
  // exact, and rounded here by integer arithmetic alone.
  int exponent = 0;
  double fraction = std::frexp(std::fabs(delta_step), &exponent);
  auto significand = std::uint64_t(std::ldexp(fraction, 53));
  exponent -= 53;
  bool negative = (delta_step < 0) != (step < 0);
  std::uint64_t product = significand * std::uint64_t(std::abs(step));
  std::uint64_t magnitude = 0;
  if (exponent >= 0) {
    if (exponent > 31) return std::nullopt;  // the product is at least 2^32
    if (product > (std::uint64_t(1) << 32) >> exponent) return std::nullopt;
    magnitude = product << exponent;
  } else if (exponent > -64) {
    int shift = -exponent;
    std::uint64_t kept = product >> shift;
    std::uint64_t rest = product & ((std::uint64_t(1) << shift) - 1);
    std::uint64_t half = std::uint64_t(1) << (shift - 1);
    if (rest > half || (rest == half && (kept & 1))) ++kept;
    magnitude = kept;
  }  // else the product is below 2^-1 and rounds to 0
  if (negative) {
    if (magnitude > std::uint64_t(1) << 31) return std::nullopt;
    return std::int32_t(-std::int64_t(magnitude));
  }
  if (magnitude > 0x7FFFFFFF) return std::nullopt;
  return std::int32_t(magnitude);
}

std::optional<std::int32_t> nearest_prime(const PrimeList& primes, std::int32_t target) {
  // Entries are compared as unsigned 64-bit numbers with the target widened with its sign,
  // so a negative target lies above them all. The entries are ascending (those left 0 at
  // the end are never greater than any target), so a binary search finds the same first
  // greater entry as a scan from the start.
  auto wide = std::uint64_t(std::int64_t(target));
  std::size_t kept =
      std::min<std::size_t>(std::size_t(std::max(primes.count, 1)), primes.entries.size() - 1);
  auto first = primes.entries.begin() + 1;
  auto upper = std::upper_bound(first, first + std::ptrdiff_t(kept), wide);
  if (upper == first + std::ptrdiff_t(kept)) return std::nullopt;
  std::uint64_t above = *upper - wide;
  std::uint64_t below = wide - *(upper - 1);
  return std::int32_t(above > below ? *(upper - 1) : *upper);
}

std::array<std::optional<StepValue>, steps_per_table> step_values(const PrimeList& primes,
                                                                  double delta_step) {
  std::array<std::optional<StepValue>, steps_per_table> values;
  for (int step = 1; step <= steps_per_table; ++step) {
    std::optional<std::int32_t> target = step_target(step, delta_step);
    if (!target) continue;
    std::optional<std::int32_t> prime = nearest_prime(primes, *target);
    if (prime) values[std::size_t(step - 1)] = StepValue{*prime, *target};
  }
  return values;
}

std::string table_line(int step, const StepValue& value) {
  std::string prime = kit::int_to_text(value.prime);
  return "\tdb low(d'" + prime + "'), high(d'" + prime + "');" + kit::int_to_text(step) + "=" +
         prime;
}

std::string frequency_line(int step, const StepValue& value) {
  std::string prime = kit::int_to_text(value.prime);
  return "\tdb low(d'" + prime + "'), high(d'" + prime + "'), upper(d'" + prime + "');" +
         kit::int_to_text(step) + "=" + prime + ";" + kit::int_to_text(value.target - value.prime);
}

std::string frequency_file_name(std::int32_t frequency) {
  return "c:\\S_" + kit::int_to_text(frequency) + ".inc";
}

std::string left_out_note(const PrimeList& primes, double delta_step, int left_out) {
  if (left_out <= 0) return {};
  std::string note =
      kit::int_to_text(left_out) + " of " + kit::int_to_text(steps_per_table) + " steps left out: ";
  // Every step is the same multiple of the delta step, so its sign and size tell why.
  if (!std::isfinite(delta_step)) return note + "the delta step is not a finite number";
  if (delta_step < 0) return note + "their values are negative";
  std::size_t kept =
      std::min<std::size_t>(std::size_t(std::max(primes.count, 1)), primes.entries.size() - 1);
  return note + "their values pass " + kit::uint64_to_text(primes.entries[kept]) +
         ", the largest prime in the list";
}

namespace {

constexpr std::int32_t fixed_frequencies[] = {100, 200, 400, 800};

// Writes one table's lines into file 1 with `line` and returns how many steps had no
// value.
template <class Line>
int write_steps(const PrimeList& primes, double delta_step, Line line) {
  int left_out = 0;
  auto values = step_values(primes, delta_step);
  for (int step = 1; step <= steps_per_table; ++step) {
    if (const auto& value = values[std::size_t(step - 1)]) {
      kit::print_text(1, line(step, *value), Ending::line);
    } else {
      ++left_out;
    }
  }
  return left_out;
}

}  // namespace

const VariantProfile steptab2_profile = {
    "steptab2",
    "Usage: steptab2\n"
    "Asks for the interrupt frequency in Hz and the maximum RPM, then writes s2.inc into\n"
    "the current folder: 256 step values, each the prime nearest to a multiple of the\n"
    "delta step, and the first 256 primes, as PIC18 assembler db lines.\n",
    5000,
    "c:\\s2.inc",
    {},
    "c:\\s2.inc",
};

const VariantProfile steptab3_profile = {
    "steptab3",
    "Usage: steptab3\n"
    "Asks for the interrupt frequency in Hz and the maximum RPM, then writes s3.inc into\n"
    "the current folder: 256 step values, each the prime nearest to a multiple of the\n"
    "delta step, and the first 256 primes, as PIC18 assembler db lines. Also writes\n"
    "S_100.inc, S_200.inc, S_400.inc and S_800.inc: three-byte step values for those\n"
    "maximum frequencies.\n",
    80000,
    "c:\\s3.inc",
    fixed_frequencies,
    "c:\\S_800.inc",
};

namespace {

// The table file's first line: the values the table was made of.
void write_table_header(double max_delta, double delta_step, double max_rpm, double interrupt_hz) {
  kit::print_text(1, "; MAX Delta=", Ending::none);
  kit::print_double(1, max_delta, Ending::none);
  kit::print_text(1, ", Delta Step=", Ending::none);
  kit::print_double(1, delta_step, Ending::none);
  kit::print_text(1, ", MAX RPM=", Ending::none);
  kit::print_double(1, max_rpm, Ending::none);
  kit::print_text(1, ", Interrupt Frequency=", Ending::none);
  kit::print_double(1, interrupt_hz, Ending::line);
}

// The table file's end: the first 256 primes as commented-out db lines.
void write_prime_list(const PrimeList& primes) {
  kit::print_text(1, ";Simple256:;; Tab Simple first 0-255", Ending::line);
  for (int i = 1; i <= steps_per_table; ++i) {
    std::uint64_t prime = primes.entries[std::size_t(i)];
    kit::print_text(1, ";\tdb low(d'" + kit::uint64_to_text(prime) + "');", Ending::none);
    kit::print_int(1, i, Ending::none);
    kit::print_text(1, "=", Ending::none);
    kit::print_uint64(1, prime, Ending::line);
  }
}

// A frequency file's first line.
void write_frequency_header(double frequency_step, std::int32_t frequency) {
  kit::print_text(1, "; Delta Step=", Ending::none);
  kit::print_double(1, frequency_step, Ending::none);
  kit::print_text(1, ", MAX Freq=", Ending::none);
  kit::print_int(1, frequency, Ending::line);
}

}  // namespace

int run_generator(const VariantProfile& profile, int argc, char** argv) {
  if (kit::answer_standard_option(argc, argv, profile.tool, profile.usage))
    return kit::exit_status();

  double interrupt_hz = 0, max_rpm = 0;
  kit::input_prompt("Interrupt Freq, Hz:", true);
  kit::input_double(interrupt_hz);
  kit::input_prompt("Maximum RPM:", true);
  kit::input_double(max_rpm);

  double ratio = interrupt_ratio(interrupt_hz);
  kit::print_double(console, ratio, Ending::zone);
  kit::print_double(console, interrupt_hz, Ending::line);
  double max_delta = maximum_delta(max_rpm, ratio);
  double delta_step = max_delta / 256;

  // A table with fewer than 256 lines would give the firmware a short table without a
  // word: each written file that lost steps is named in a warning (the exit status
  // stays 0, as the files are what was asked for).
  std::vector<std::pair<std::string, std::string>> warnings;  // file, note
  auto warn_left_out = [&](std::string_view file, int opened, int closed, std::string note) {
    if (opened != kit::status_ok || closed != kit::status_ok || note.empty()) return;
    warnings.emplace_back(std::string(file), std::move(note));
  };

  // The table file: header, step values, prime list. A file that cannot be created was
  // recorded by the open; the prints to it then write nothing.
  int opened = kit::file_open(profile.table_file, kit::FileMode::output, 1);
  write_table_header(max_delta, delta_step, max_rpm, interrupt_hz);
  kit::print_double(console, max_delta, Ending::zone);
  kit::print_double(console, delta_step, Ending::line);

  PrimeList primes = build_prime_list(profile.prime_limit);
  kit::print_int(console, primes.count, Ending::line);

  int left_out = write_steps(primes, delta_step, table_line);
  write_prime_list(primes);
  warn_left_out(profile.table_file, opened, kit::file_close(1),
                left_out_note(primes, delta_step, left_out));

  // steptab3: one file of three-byte step values per fixed maximum frequency.
  for (std::int32_t frequency : profile.frequencies) {
    std::string frequency_file = frequency_file_name(frequency);
    opened = kit::file_open(frequency_file, kit::FileMode::output, 1);
    double frequency_step = frequency_delta_step(ratio, frequency);
    write_frequency_header(frequency_step, frequency);
    int frequency_left_out = write_steps(primes, frequency_step, frequency_line);
    warn_left_out(frequency_file, opened, kit::file_close(1),
                  left_out_note(primes, frequency_step, frequency_left_out));
  }

  // Failures and warnings go to standard error before the closing line, which stays open
  // for the wait.
  kit::report_file_failures();
  for (const auto& [file, note] : warnings) kit::report_about(file, note, kit::Severity::warning);
  kit::print_text(console, "Output data in ", Ending::none);
  kit::print_text(console, profile.closing_file, Ending::none);
  kit::closing_wait(", End Prog, Any Key 2 Exit", false);
  return kit::exit_status();
}

}  // namespace steptab
