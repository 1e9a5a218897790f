// Lines per second of the structured logger writing to its log file (standard output goes to
// /dev/null so that the terminal does not dominate).

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>

#include "bench/benchmark_main.h"
#include "internal/logs/default_logger.h"

namespace {

namespace fs = std::filesystem;
using namespace quorvel;

struct BenchLogger {
  explicit BenchLogger(bool advance_clock) {
    home = fs::temp_directory_path() / ("logger-bench-" + std::to_string(::getpid()));
    fs::create_directories(home);
    devnull = std::fopen("/dev/null", "w");
    logs::Environment env;
    env.home_dir = [h = home]() -> Result<std::string> { return h.string(); };
    env.standard_output = devnull;
    env.standard_error = devnull;
    if (advance_clock) {
      // One second per entry: no entry is sampled away, so every line is formatted and written.
      env.now = [this] { return std::chrono::system_clock::time_point(std::chrono::seconds(++second)); };
    }
    logger = std::move(*logs::New(env));
  }
  ~BenchLogger() {
    logger.reset();
    std::fclose(devnull);
    fs::remove_all(home);
  }

  fs::path home;
  std::FILE* devnull;
  std::atomic<long> second{1746612000};
  std::unique_ptr<logs::Logger> logger;
};

void BM_InfoWithoutFields(benchmark::State& state) {
  BenchLogger bench(true);
  for (auto _ : state) bench.logger->Info("device state changed");
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_InfoWithoutFields);

void BM_InfoWithFields(benchmark::State& state) {
  BenchLogger bench(true);
  for (auto _ : state) {
    bench.logger->Info("starting app with",
                       {logs::String("version", "1.0.0-a5bec49"), logs::String("appName", "Quorvel"),
                        logs::String("cliVersion", "v1.1-1482-g32bba549")});
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_InfoWithFields);

// The same message many times a second: most entries are sampled away.
void BM_InfoSampledAway(benchmark::State& state) {
  BenchLogger bench(false);
  for (auto _ : state) bench.logger->Info("device state changed", {logs::String("service", "db1")});
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_InfoSampledAway);

}  // namespace

QUORVEL_BENCHMARK_MAIN()
