/*
 * Runs the registered benchmarks once the arguments are consumed in order: Initialize takes the
 * library's own flags, configure takes --data=, and anything still left is reported and ends the
 * run with status 2.
 */
#include "BenchData.hpp"

#include <benchmark/benchmark.h>

#include <cstdio>

namespace {

constexpr int kUsageError = 2;

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (!BenchData::configure(argc, argv)) {
        std::fprintf(stderr, "usage: %s --data=DIR [benchmark options]\n"
                             "DIR holds the files that bench/run.py generates.\n",
                     argv[0]);
        return kUsageError;
    }
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return kUsageError;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
