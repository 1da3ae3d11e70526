// JexFile bit and integer I/O through the buffer, against the file size and buffer size.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "core/jexfile.h"

namespace {

// Times JexFile writing and reading on a temporary file, which each benchmark names through
// TempName and unlinks at its end. The two read benchmarks first write their file outside the
// timed loop, then open, read and close it in each iteration.
std::string TempName() {
  char tmpl[] = "/tmp/jexbenchXXXXXX";
  const int fd = mkstemp(tmpl);
  if (fd >= 0) close(fd);
  return tmpl;
}

void BM_PutBits(benchmark::State& state) {
  const std::string name = TempName();
  const int32_t buffer = static_cast<int32_t>(state.range(0));
  constexpr uint32_t kValues = 1 << 16;
  for (auto _ : state) {
    JexFile* f = JexFileCreate(buffer, name.c_str());
    // Widths cycle through 1 to 19 bits, so values keep crossing byte boundaries: i = 18 takes 19
    // bits and i = 19 starts again at 1.
    for (uint32_t i = 0; i < kValues; ++i) JexFilePutBits(f, i * 2654435761u, 1 + i % 19);
    JexFileClose(f);
  }
  state.SetItemsProcessed(state.iterations() * kValues);
  unlink(name.c_str());
}
BENCHMARK(BM_PutBits)->Arg(1024)->Arg(65536);

void BM_GetBits(benchmark::State& state) {
  const std::string name = TempName();
  constexpr uint32_t kValues = 1 << 16;
  JexFile* w = JexFileCreate(65536, name.c_str());
  for (uint32_t i = 0; i < kValues; ++i) JexFilePutBits(w, i, 1 + i % 19);
  JexFileClose(w);
  const int32_t buffer = static_cast<int32_t>(state.range(0));
  for (auto _ : state) {
    JexFile* f = JexFileOpen(buffer, name.c_str(), JEXFILE_READ);
    uint32_t sum = 0;
    // The widths must follow the same cycle as the writing loop, since the file stores no widths
    // and a different one would shift all later values.
    for (uint32_t i = 0; i < kValues; ++i) sum += JexFileGetBits(f, 1 + i % 19);
    benchmark::DoNotOptimize(sum);
    JexFileClose(f);
  }
  state.SetItemsProcessed(state.iterations() * kValues);
  unlink(name.c_str());
}
BENCHMARK(BM_GetBits)->Arg(1024)->Arg(65536);

void BM_Get32(benchmark::State& state) {
  const std::string name = TempName();
  constexpr uint32_t kWords = 1 << 18;
  JexFile* w = JexFileCreate(65536, name.c_str());
  for (uint32_t i = 0; i < kWords; ++i) JexFilePut32(w, i);
  JexFileClose(w);
  for (auto _ : state) {
    JexFile* f = JexFileOpen(65536, name.c_str(), JEXFILE_READ);
    uint32_t sum = 0;
    for (uint32_t i = 0; i < kWords; ++i) sum += JexFileGet32(f);
    // Using the sum keeps the compiler from dropping the reads' results as unused.
    benchmark::DoNotOptimize(sum);
    JexFileClose(f);
  }
  state.SetBytesProcessed(state.iterations() * kWords * 4);
  unlink(name.c_str());
}
BENCHMARK(BM_Get32);

}  // namespace
BENCHMARK_MAIN();
