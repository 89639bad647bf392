// The main of a fuzz target outside fuzzing builds: feeds the empty input, then every file
// given (every file of a folder given, in name order) to LLVMFuzzerTestOneInput once, as
// libFuzzer does with -runs=0. Each input is copied into an allocation of exactly its
// size, so that a read past its end is one that the sanitizers see. A broken property
// aborts the run; the name of the input it was on is the last one written.
//
//   fuzz_TARGET CORPUS_FOLDER_OR_FILE...

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

void replay(const std::string& name, const std::string& bytes) {
  std::fprintf(stderr, "replaying %s (%zu bytes)\n", name.c_str(), bytes.size());
  std::unique_ptr<std::uint8_t[]> data(new std::uint8_t[bytes.size()]);
  std::copy(bytes.begin(), bytes.end(), data.get());
  LLVMFuzzerTestOneInput(data.get(), bytes.size());
}

}  // namespace

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  std::vector<fs::path> inputs;
  for (int i = 1; i < argc; ++i) {
    std::error_code error;
    if (fs::is_directory(argv[i], error)) {
      std::size_t before = inputs.size();
      for (const auto& entry : fs::directory_iterator(argv[i], error)) {
        if (entry.is_regular_file()) inputs.push_back(entry.path());
      }
      std::sort(inputs.begin() + std::ptrdiff_t(before), inputs.end());
      if (inputs.size() == before) {
        std::fprintf(stderr, "%s: no inputs in %s\n", argv[0], argv[i]);
        return 1;
      }
    } else if (fs::is_regular_file(argv[i], error)) {
      inputs.emplace_back(argv[i]);
    } else {
      std::fprintf(stderr, "%s: %s: no such corpus folder or input\n", argv[0], argv[i]);
      return 1;
    }
  }
  replay("the empty input", "");
  for (const fs::path& input : inputs) {
    std::ifstream in(input, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in.eof() && in.fail()) {
      std::fprintf(stderr, "%s: %s: cannot read\n", argv[0], input.c_str());
      return 1;
    }
    replay(input.string(), bytes);
  }
  std::fprintf(stderr, "%zu inputs replayed\n", inputs.size() + 1);
  return 0;
}
