// The ratio report shared by the benchmark programs: console output of every run, then one line per pair
// of benchmarks giving our real time divided by the other path's (below 1: ours is faster).
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <deque>
#include <initializer_list>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace bench {

// Console output plus the real time of each benchmark, for the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs)
            if (r.run_type == Run::RT_Iteration && !r.error_occurred) {
                times[r.benchmark_name()] = r.GetAdjustedRealTime();
                // Also under the name without a minimum time set for the benchmark.
                benchmark::BenchmarkName name = r.run_name;
                name.min_time.clear();
                times[name.str()] = r.GetAdjustedRealTime();
            }
    }
    std::map<std::string, double> times;
};

// Our benchmark, the other path's benchmark on the same data, and the text printed before the ratio.
struct Ratio {
    const char* ours;
    const char* theirs;
    const char* what;
};

// Runs the benchmarks selected on the command line (benchmark::Initialize must have been called) and
// prints each ratio whose two sides both ran.
inline void run_and_print_ratios(const std::vector<Ratio>& ratios)
{
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    for (const Ratio& r : ratios) {
        auto a = reporter.times.find(r.ours);
        auto b = reporter.times.find(r.theirs);
        if (a != reporter.times.end() && b != reporter.times.end() && b->second > 0)
            std::printf("ratio %-52s = %.3f\n", r.what, a->second / b->second);
    }
}

inline void run_and_print_ratios(std::initializer_list<Ratio> ratios)
{
    run_and_print_ratios(std::vector<Ratio>(ratios));
}

// Benchmarks registered at run time (per page, per coding) and the pairs whose ratios are printed; it
// keeps the names the ratio lines point to.
class RatioPairs {
public:
    // Registers fn (a callable taking benchmark::State&) in milliseconds, run for at least min_time
    // seconds.
    template <class Fn>
    void add(const std::string& name, Fn fn, double min_time)
    {
        benchmark::RegisterBenchmark(name.c_str(), std::move(fn))->Unit(benchmark::kMillisecond)->MinTime(min_time);
    }
    // The ratio line `what` of our benchmark over theirs.
    void pair(const std::string& what, const std::string& ours, const std::string& theirs)
    {
        names_.push_back(ours);
        const char* a = names_.back().c_str();
        names_.push_back(theirs);
        const char* b = names_.back().c_str();
        names_.push_back(what);
        ratios_.push_back({a, b, names_.back().c_str()});
    }
    void run_and_print() const { run_and_print_ratios(ratios_); }

private:
    std::deque<std::string> names_; // stable addresses as it grows
    std::vector<Ratio> ratios_;
};

} // namespace bench
