// Runs a fuzz target's entry point once on every input of its kept corpus and on every reproducer
// of a crash mended before, in the normal test pass (g++, no fuzzer), so that a mended crash stays
// mended. Each target's replay is an executable of its own, since each defines the entry point.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size);

namespace {

// The files of a folder in name order; none when it does not exist (a target without reproducers).
std::vector<std::filesystem::path> Inputs(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> files;
  if (!std::filesystem::is_directory(folder)) return files;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.is_regular_file()) files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

void Replay(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  ASSERT_TRUE(in) << file;
  const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(LLVMFuzzerTestOneInput(bytes.data(), bytes.size()), 0) << file;
}

TEST(QOVRA_FUZZ_SUITE, TheKeptCorpusAndEveryReproducerRunToTheirEnd) {
  const std::vector<std::filesystem::path> corpus = Inputs(QOVRA_FUZZ_CORPUS_DIR);
  EXPECT_FALSE(corpus.empty()) << QOVRA_FUZZ_CORPUS_DIR;
  for (const auto& file : corpus) Replay(file);
  for (const auto& file : Inputs(QOVRA_FUZZ_REPRODUCERS_DIR)) Replay(file);
}

}  // namespace
