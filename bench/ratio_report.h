// The ratio report shared by the benchmark programs: our time divided by the other path's time on the same
// data (below 1: ours is faster), as the median of interleaved repetitions with its range.
//
// The benchmarks of every pair are run in rounds: each round runs each of them once, ours and theirs next to
// each other, in list order on even rounds and in reverse order on odd ones, so a change of load during the
// run falls on both sides alike. The ratio of a pair is taken per round; the report prints the median of
// those per-round ratios with their minimum and maximum, and the load average when the run started and ended.
// Benchmarks selected on the command line that belong to no pair run once, before the rounds.
//
// BENCH_REPETITIONS (environment, default 5, at least 1) sets the number of rounds.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <initializer_list>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace bench {

// Our benchmark, the other path's benchmark on the same data, and the text printed before the ratio.
struct Ratio {
    const char* ours;
    const char* theirs;
    const char* what;
};

namespace ratio_detail {

// Console output plus the adjusted real time (manual time where a benchmark sets it) of each run.
class TimingReporter : public benchmark::ConsoleReporter {
public:
    // The machine's description once, not before every single benchmark.
    bool ReportContext(const Context& context) override
    {
        if (context_shown_) {
            name_field_width_ = std::max(name_field_width_, context.name_field_width);
            return true;
        }
        context_shown_ = true;
        return ConsoleReporter::ReportContext(context);
    }
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs)
            if (r.run_type == Run::RT_Iteration && !r.error_occurred)
                times[r.benchmark_name()] = r.GetAdjustedRealTime();
    }
    std::map<std::string, double> times;

private:
    bool context_shown_ = false;
};

// Collects the names the command line's filter selects, without running anything.
inline std::vector<std::string> selected_benchmarks()
{
    std::ostringstream listing;
    benchmark::ConsoleReporter lister;
    lister.SetOutputStream(&listing);
    lister.SetErrorStream(&listing);
    char prog[] = "bench";
    char list_on[] = "--benchmark_list_tests=true";
    char list_off[] = "--benchmark_list_tests=false";
    char* on_argv[] = {prog, list_on, nullptr};
    char* off_argv[] = {prog, list_off, nullptr};
    int argc = 2;
    benchmark::Initialize(&argc, on_argv);
    benchmark::RunSpecifiedBenchmarks(&lister);
    argc = 2;
    benchmark::Initialize(&argc, off_argv);

    std::vector<std::string> names;
    std::istringstream in(listing.str());
    for (std::string line; std::getline(in, line);)
        if (!line.empty())
            names.push_back(line);
    return names;
}

// The name without the "/min_time:..." part that a benchmark with its own minimum time carries.
inline std::string without_min_time(const std::string& name)
{
    const std::string::size_type at = name.find("/min_time:");
    if (at == std::string::npos)
        return name;
    const std::string::size_type end = name.find('/', at + 1);
    return name.substr(0, at) + (end == std::string::npos ? std::string() : name.substr(end));
}

// A filter that selects exactly `name`.
inline std::string exact_filter(const std::string& name)
{
    std::string spec = "^";
    for (char c : name) {
        if (std::string(".^$|()[]{}*+?\\").find(c) != std::string::npos)
            spec += '\\';
        spec += c;
    }
    return spec + "$";
}

inline double load_average()
{
    std::ifstream f("/proc/loadavg");
    double load = -1;
    f >> load;
    return load;
}

inline int repetitions()
{
    const char* env = std::getenv("BENCH_REPETITIONS");
    const int n = env != nullptr ? std::atoi(env) : 5;
    return n < 1 ? 1 : n;
}

inline double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

} // namespace ratio_detail

// Runs the benchmarks selected on the command line (benchmark::Initialize must have been called), those of
// the pairs in interleaved rounds, and prints each ratio whose two sides both ran.
inline void run_and_print_ratios(const std::vector<Ratio>& ratios)
{
    using namespace ratio_detail;
    const double load_start = load_average();
    const std::vector<std::string> selected = selected_benchmarks();

    // A pair's names may be given with or without the minimum-time part of the full name.
    std::map<std::string, std::string> full_name;
    for (const std::string& name : selected) {
        full_name.emplace(name, name);
        full_name.emplace(without_min_time(name), name);
    }
    struct Pair {
        std::string ours, theirs, what;
    };
    std::vector<Pair> pairs;
    std::vector<std::string> order; // distinct benchmarks of the pairs, ours and theirs next to each other
    std::set<std::string> in_pairs;
    for (const Ratio& r : ratios) {
        auto a = full_name.find(r.ours);
        auto b = full_name.find(r.theirs);
        if (a == full_name.end() || b == full_name.end())
            continue;
        pairs.push_back({a->second, b->second, r.what});
        for (const std::string& n : {a->second, b->second})
            if (in_pairs.insert(n).second)
                order.push_back(n);
    }

    TimingReporter reporter;
    for (const std::string& name : selected)
        if (in_pairs.count(name) == 0)
            benchmark::RunSpecifiedBenchmarks(&reporter, exact_filter(name));

    const int rounds = pairs.empty() ? 0 : repetitions();
    std::vector<std::vector<double>> per_round(pairs.size());
    for (int round = 0; round < rounds; ++round) {
        reporter.times.clear();
        std::vector<std::string> this_round = order;
        if (round % 2 == 1)
            std::reverse(this_round.begin(), this_round.end());
        for (const std::string& name : this_round)
            benchmark::RunSpecifiedBenchmarks(&reporter, exact_filter(name));
        for (std::size_t i = 0; i < pairs.size(); ++i) {
            auto a = reporter.times.find(pairs[i].ours);
            auto b = reporter.times.find(pairs[i].theirs);
            if (a != reporter.times.end() && b != reporter.times.end() && b->second > 0)
                per_round[i].push_back(a->second / b->second);
        }
    }

    std::printf("\nratios, our time / theirs: median (min-max) of %d interleaved rounds; load average %.2f at "
                "start, %.2f at end\n",
                rounds, load_start, load_average());
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        const std::vector<double>& v = per_round[i];
        if (v.empty())
            continue;
        std::printf("ratio %-52s = %.3f (%.3f-%.3f, n=%zu)\n", pairs[i].what.c_str(), median(v),
                    *std::min_element(v.begin(), v.end()), *std::max_element(v.begin(), v.end()), v.size());
    }
    std::fflush(stdout);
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
