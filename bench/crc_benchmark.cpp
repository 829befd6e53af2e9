// Throughput of every CRC kernel, and of crc_extend, at sizes from 16 bytes to 1 MiB. A kernel
// this CPU cannot run reports why instead of a figure. Built with ISA-L (libisal-dev), its
// crc16_t10dif runs beside them at the same sizes: another 16-bit CRC computed by the same
// folding, the yardstick for ours (bench/isal_ratios.py turns a run into ratios).
//
// Two kinds of call: chained ("crc/..."), each call extending the CRC the previous one returned,
// as a file is read; and independent ("independent/..."), a batch of distinct short buffers each
// checksummed from 0, as packets are, where no call waits for another's result and the cost of a
// call (its dispatch, its set-up) weighs more than the latency of its arithmetic.
//
// Each folding kernel's chained figures also come as of_limit: the fraction of what one carry-less
// multiply of its widest register a cycle could fold (a 512-bit one folds 32 bytes, a 256-bit one
// 16, a 128-bit one 8), at the core clock measured at the start by a chain of dependent additions
// (one cycle each) against the CPU time that Google Benchmark's own rates use. The clock is in the
// run's context (core_clock_ghz).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "crc/crc16.h"
#include "crc/crc16_internal.h"

#if defined(LOMVIK_BENCH_ISAL)
#include <isa-l/crc.h>
#endif

namespace {

using lomvik::internal::CrcKernel;

constexpr std::int64_t kSizes[] = {16, 64, 256, 1 << 10, 4 << 10, 64 << 10, 1 << 20};
constexpr std::int64_t kIndependentSizes[] = {16, 64, 256};
// Buffers a batch of independent calls: 256 of 64 bytes stay in the first-level cache.
constexpr std::size_t kBatch = 256;

std::vector<std::uint8_t> input(const benchmark::State& state) {
  std::vector<std::uint8_t> data(static_cast<std::size_t>(state.range(0)));
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 131 + 7);
  return data;
}

void count_bytes(benchmark::State& state) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

double cpu_seconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// Cycles a second of this core, from the best of several timings of a chain of dependent
// additions; 0 where the chain cannot be written (neither x86-64 nor AArch64).
double core_hz() {
  static const double hz = [] {
#if defined(__x86_64__) || defined(__aarch64__)
    constexpr int kRounds = 20000;  // of 1000 additions each
    double best = 0;
    for (int attempt = 0; attempt < 7; ++attempt) {
      // Register operands: recent Intel cores fold additions of an immediate at renaming, several
      // a cycle.
      std::uint64_t chain = 0;
      const std::uint64_t step = static_cast<std::uint64_t>(attempt) + 1;
      const double start = cpu_seconds();
      for (int round = 0; round < kRounds; ++round) {
#if defined(__x86_64__)
        asm volatile(".rept 1000\n\tadd %1, %0\n\t.endr" : "+r"(chain) : "r"(step));
#else
        asm volatile(".rept 1000\n\tadd %0, %0, %1\n\t.endr" : "+r"(chain) : "r"(step));
#endif
      }
      const double seconds = cpu_seconds() - start;
      if (seconds > 0) best = std::max(best, 1000.0 * kRounds / seconds);
    }
    return best;
#else
    return 0.0;
#endif
  }();
  return hz;
}

// Bytes a cycle that one carry-less multiply of the kernel's widest register a cycle folds (two
// 64-bit products a 16-byte lane); 0 for a kernel that does not fold.
double fold_limit(std::string_view kernel) {
  if (kernel == "avx512") return 32;
  if (kernel == "avx2") return 16;
  if (kernel == "pclmul" || kernel == "pmull") return 8;
  return 0;
}

void count_limit(benchmark::State& state, double bytes_a_cycle) {
  if (bytes_a_cycle <= 0 || core_hz() <= 0) return;
  state.counters["of_limit"] =
      benchmark::Counter(static_cast<double>(state.iterations()) *
                             static_cast<double>(state.range(0)) / (bytes_a_cycle * core_hz()),
                         benchmark::Counter::kIsRate);
}

void bench_kernel(benchmark::State& state, const CrcKernel* kernel) {
  if (!kernel->usable()) {
    state.SkipWithError(
        ("this CPU cannot run the " + std::string(kernel->name) + " kernel").c_str());
    return;
  }
  const std::vector<std::uint8_t> data = input(state);
  std::uint16_t crc = 0;
  for (auto _ : state) {
    crc = kernel->extend(crc, data.data(), data.size());
    benchmark::DoNotOptimize(crc);
  }
  count_bytes(state);
  count_limit(state, fold_limit(kernel->name));
}

void bench_bytewise(benchmark::State& state) {
  static const CrcKernel kBytewise{"bytewise", lomvik::internal::crc_bytewise, [] { return true; }};
  bench_kernel(state, &kBytewise);
}

// The public entry: the kernel the tool picks, behind its dispatch.
void bench_crc_extend(benchmark::State& state) {
  const std::vector<std::uint8_t> data = input(state);
  lomvik::CrcValue crc = 0;
  for (auto _ : state) {
    crc = lomvik::crc_extend(crc, std::span<const std::uint8_t>(data));
    benchmark::DoNotOptimize(crc);
  }
  count_bytes(state);
  count_limit(state, fold_limit(lomvik::internal::selected_kernel().name));
}

#if defined(LOMVIK_BENCH_ISAL)
void bench_isal(benchmark::State& state) {
  const std::vector<std::uint8_t> data = input(state);
  std::uint16_t crc = 0;
  for (auto _ : state) {
    crc = crc16_t10dif(crc, data.data(), data.size());
    benchmark::DoNotOptimize(crc);
  }
  count_bytes(state);
}
#endif

// kBatch distinct buffers of state.range(0) bytes each, one after the other, each checksummed from
// 0 by crc(buffer, length); the results are only combined, so no call depends on another.
template <class Crc>
void bench_independent(benchmark::State& state, Crc crc) {
  const auto length = static_cast<std::size_t>(state.range(0));
  std::vector<std::uint8_t> buffers(kBatch * length);
  for (std::size_t i = 0; i < buffers.size(); ++i) {
    buffers[i] = static_cast<std::uint8_t>(i * 131 + i / 251 + 7);
  }
  for (auto _ : state) {
    unsigned combined = 0;
    for (std::size_t i = 0; i < kBatch; ++i) combined ^= crc(buffers.data() + i * length, length);
    benchmark::DoNotOptimize(combined);
  }
  const auto calls = static_cast<std::int64_t>(state.iterations() * kBatch);
  state.SetBytesProcessed(calls * state.range(0));
  state.counters["per_call"] = benchmark::Counter(
      static_cast<double>(calls), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void bench_independent_kernel(benchmark::State& state, const CrcKernel* kernel) {
  if (!kernel->usable()) {
    state.SkipWithError(
        ("this CPU cannot run the " + std::string(kernel->name) + " kernel").c_str());
    return;
  }
  bench_independent(state, [kernel](const std::uint8_t* data, std::size_t length) {
    return kernel->extend(0, data, length);
  });
}

void bench_independent_crc_extend(benchmark::State& state) {
  bench_independent(state, [](const std::uint8_t* data, std::size_t length) {
    return lomvik::crc_extend(0, std::span<const std::uint8_t>(data, length));
  });
}

#if defined(LOMVIK_BENCH_ISAL)
void bench_independent_isal(benchmark::State& state) {
  bench_independent(state, [](const std::uint8_t* data, std::size_t length) {
    return crc16_t10dif(0, data, length);
  });
}
#endif

benchmark::internal::Benchmark* at_every_size(benchmark::internal::Benchmark* bench) {
  for (const std::int64_t size : kSizes) bench->Arg(size);
  return bench;
}

const bool kRegistered = [] {
  if (core_hz() > 0) {
    benchmark::AddCustomContext("core_clock_ghz", std::to_string(core_hz() / 1e9));
  }
#if defined(LOMVIK_BENCH_ISAL)
  at_every_size(benchmark::RegisterBenchmark("crc/isal_t10dif", bench_isal));
#endif
  at_every_size(benchmark::RegisterBenchmark("crc/crc_extend", bench_crc_extend));
  for (const CrcKernel& kernel : lomvik::internal::crc_kernels()) {
    at_every_size(benchmark::RegisterBenchmark(("crc/" + std::string(kernel.name)).c_str(),
                                               bench_kernel, &kernel));
  }
  benchmark::RegisterBenchmark("crc/bytewise", bench_bytewise)->Arg(64)->Arg(64 << 10);

  const auto independent = [](const std::string& name, auto&&... args) {
    auto* bench = benchmark::RegisterBenchmark(("independent/" + name).c_str(), args...);
    for (const std::int64_t size : kIndependentSizes) bench->Arg(size);
  };
#if defined(LOMVIK_BENCH_ISAL)
  independent("isal_t10dif", bench_independent_isal);
#endif
  independent("crc_extend", bench_independent_crc_extend);
  for (const CrcKernel& kernel : lomvik::internal::crc_kernels()) {
    independent(std::string(kernel.name), bench_independent_kernel, &kernel);
  }
  return true;
}();

}  // namespace

BENCHMARK_MAIN();
