#pragma once

// main() of the Google Benchmark programs: the library's own flags, plus --smoke, a run short
// enough for CI that still goes once through every benchmark and fails when one reports an error.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <string_view>
#include <vector>

namespace quorvel::bench {

// Remembers whether any run ended with an error, which the library alone does not turn into an exit code.
class ErrorCountingReporter : public benchmark::ConsoleReporter {
 public:
  // Colours only on a terminal, so that CI logs stay plain text.
  ErrorCountingReporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_Defaults : OO_Tabular) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs) {
      if (Failed(run)) ++errors_;
    }
    ConsoleReporter::ReportRuns(runs);
  }
  int Errors() const { return errors_; }

 private:
  static bool Failed(const auto& run) {
    if constexpr (requires { run.error_occurred; }) {
      return run.error_occurred;
    } else {
      return run.skipped != decltype(run.skipped){};  // newer library: any skip counts
    }
  }

  int errors_ = 0;
};

inline int RunBenchmarks(int argc, char** argv) {
  static char smoke_time[] = "--benchmark_min_time=0.001";
  std::vector<char*> args(argv, argv + argc);
  for (char*& arg : args) {
    if (std::string_view(arg) == "--smoke") arg = smoke_time;
  }
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 2;
  ErrorCountingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return reporter.Errors() == 0 ? 0 : 1;
}

}  // namespace quorvel::bench

#define QUORVEL_BENCHMARK_MAIN() \
  int main(int argc, char** argv) { return quorvel::bench::RunBenchmarks(argc, argv); }
