// The ratio report shared by the benchmark programs: our CPU time divided by the other path's CPU time on
// the same data (below 1: ours is faster), as the median of interleaved repetitions with its range, and the
// ratio of real times beside it. The CPU time is the benchmark's own (the calling thread's, or the
// process's where a benchmark says MeasureProcessCPUTime), plus the CPU time of child processes that a
// benchmark reports through ChildCpu: a shared core stretches real time, not CPU time.
//
// Before anything is timed, the output check of every selected pair runs once: both sides' outputs must be
// equal, or differ only as the pair's line says. A pair whose outputs differ otherwise prints no ratio and
// makes the program's status 1; a pair without a check (a floor such as a plain copy), or whose sides do
// different operations (our output then checked on its own), says so on its ratio line.
//
// The benchmarks of every pair are run in rounds: each round runs each of them once, ours and theirs next to
// each other, in list order on even rounds and in reverse order on odd ones, so a change of load during the
// run falls on both sides alike. The ratio of a pair is taken per round; the report prints the median of
// those per-round ratios with their minimum and maximum, and the load average when the run started and ended.
// Benchmarks selected on the command line that belong to no pair run once, before the rounds.
//
// BENCH_REPETITIONS (environment, default 5, at least 1) sets the number of rounds; BENCH_CHECK_ONLY=1 runs
// the output checks and nothing else; BENCH_SIMD limits the instruction sets (simd_limit.h), and the report
// names the set each kernel family chose.
#pragma once

#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "scratch_dir.h"
#include "simd_limit.h"

namespace bench {

// Compares the two sides' outputs once: empty when they are equal; equivalent() when they differ only as
// the pair's line says they may (two valid codings of the same pixels, roundings within a stated bound);
// not_compared() when the sides do different operations and our output passed its own check; else what
// differs.
using OutputCheck = std::function<std::string()>;

// The result of a check whose outputs differ in form only, with the note printed beside it.
inline std::string equivalent(const std::string& note)
{
    return "~" + note;
}

// The result of a check of a pair whose two sides do different operations, so that their outputs cannot be
// compared: our output passed a check against an independent computation of our own operation, which the
// note states with its tolerance. A failing check returns what failed instead, as any check does.
inline std::string not_compared(const std::string& note)
{
    return "=" + note;
}

// Outputs that differ in more than this share of their bytes are never called equivalent.
constexpr double kMostEquivalentShare = 0.01;

// Our benchmark, the other path's benchmark on the same data, the text printed before the ratio, and the
// check of their outputs (none: the ratio line says the output is not compared).
struct Ratio {
    Ratio(std::string ours_name, std::string theirs_name, std::string what_text, OutputCheck check_outputs = {})
        : ours(std::move(ours_name)), theirs(std::move(theirs_name)), what(std::move(what_text)),
          check(std::move(check_outputs))
    {
    }
    std::string ours, theirs, what;
    OutputCheck check;
};

// "" when the two byte ranges are equal, else the sizes and the first differing byte.
inline std::string first_difference(const unsigned char* ours, std::size_t ours_size, const unsigned char* theirs,
                                    std::size_t theirs_size)
{
    const std::size_t common = std::min(ours_size, theirs_size);
    const std::size_t at = static_cast<std::size_t>(std::mismatch(ours, ours + common, theirs).first - ours);
    std::string d;
    if (ours_size != theirs_size)
        d = "sizes differ: " + std::to_string(ours_size) + " bytes (ours), " + std::to_string(theirs_size) +
            " (theirs)" + (at < common ? "; " : "");
    if (at < common)
        d += "byte " + std::to_string(at) + " differs: " + std::to_string(ours[at]) + " (ours), " +
             std::to_string(theirs[at]) + " (theirs)";
    return d;
}

// "" when the two byte vectors are equal; equivalent() with the count when they differ by at most `tolerance`
// in every byte (the two sides round differently) and in no more than 1 % of the bytes; else the count, the
// largest difference and where the first one is.
inline std::string difference_within(const std::vector<unsigned char>& ours, const std::vector<unsigned char>& theirs,
                                     int tolerance)
{
    if (ours.size() != theirs.size())
        return first_difference(ours.data(), ours.size(), theirs.data(), theirs.size());
    std::size_t count = 0, first = 0;
    int worst = 0;
    for (std::size_t i = 0; i < ours.size(); ++i) {
        const int d = ours[i] > theirs[i] ? ours[i] - theirs[i] : theirs[i] - ours[i];
        if (d == 0)
            continue;
        if (count++ == 0)
            first = i;
        worst = std::max(worst, d);
    }
    if (count == 0)
        return {};
    const std::string stats = std::to_string(count) + " of " + std::to_string(ours.size()) +
                              " bytes differ, by at most " + std::to_string(worst);
    const bool few = double(count) <= kMostEquivalentShare * double(ours.size());
    if (worst <= tolerance && few)
        return equivalent(stats);
    return stats + (few ? "" : ", more than 1 % of the bytes") + ", first at byte " + std::to_string(first);
}

template <class A, class B>
std::string first_difference(const A& ours, const B& theirs)
{
    return first_difference(reinterpret_cast<const unsigned char*>(ours.data()), ours.size() * sizeof(ours[0]),
                            reinterpret_cast<const unsigned char*>(theirs.data()), theirs.size() * sizeof(theirs[0]));
}

// A check for pairs that write files: `ours` writes ours_path and `theirs` writes theirs_path; the two files
// are compared byte for byte and removed.
template <class Ours, class Theirs>
std::string compare_written_files(const std::string& ours_path, const std::string& theirs_path, Ours&& ours,
                                  Theirs&& theirs)
{
    ours(ours_path);
    theirs(theirs_path);
    const std::string d = first_difference(file_bytes(ours_path), file_bytes(theirs_path));
    std::remove(ours_path.c_str());
    std::remove(theirs_path.c_str());
    return d;
}

namespace ratio_detail {
inline std::string exact_filter(const std::string& name);

// Runs the one benchmark registered under `name` (full name) with its output swallowed; false when it did
// not run.
inline bool run_quietly(const std::string& name)
{
    std::ostringstream quiet;
    benchmark::ConsoleReporter reporter;
    reporter.SetOutputStream(&quiet);
    reporter.SetErrorStream(&quiet);
    return benchmark::RunSpecifiedBenchmarks(&reporter, exact_filter(name)) == 1;
}
}

// A check for benchmarks that leave their last output in memory both sides share: runs our benchmark (as
// registered, full name), takes `output()`, runs theirs, and compares the two. The runs print nothing.
inline OutputCheck compare_after_runs(std::string ours, std::string theirs,
                                      std::function<std::vector<unsigned char>()> output, int tolerance = 0)
{
    return [ours = std::move(ours), theirs = std::move(theirs), output = std::move(output), tolerance] {
        if (!ratio_detail::run_quietly(ours))
            return std::string("our benchmark did not run");
        const std::vector<unsigned char> a = output();
        if (!ratio_detail::run_quietly(theirs))
            return std::string("their benchmark did not run");
        return difference_within(a, output(), tolerance);
    };
}

// A check of our benchmark alone, for pairs whose sides do different operations: runs it (as registered,
// full name), takes `output()` and returns what `judge` says of it.
inline OutputCheck check_after_run(std::string ours, std::function<std::vector<unsigned char>()> output,
                                   std::function<std::string(const std::vector<unsigned char>&)> judge)
{
    return [ours = std::move(ours), output = std::move(output), judge = std::move(judge)] {
        if (!ratio_detail::run_quietly(ours))
            return std::string("our benchmark did not run");
        return judge(output());
    };
}

// A digest of every row a side delivers, for pages too large to keep twice: one 64-bit hash per row.
class RowDigest {
public:
    void add(const void* row, std::size_t bytes)
    {
        std::uint64_t h = 1469598103934665603ull ^ bytes;
        const auto* p = static_cast<const unsigned char*>(row);
        for (std::size_t i = 0; i < bytes; ++i)
            h = (h ^ p[i]) * 1099511628211ull;
        rows_.push_back(h);
    }
    std::size_t rows() const { return rows_.size(); }
    void clear() { rows_.clear(); }
    // "" when both saw the same rows, else the row counts or the first differing row.
    std::string difference(const RowDigest& theirs) const
    {
        if (rows_.size() != theirs.rows_.size())
            return std::to_string(rows_.size()) + " rows (ours), " + std::to_string(theirs.rows_.size()) + " (theirs)";
        const auto at = std::mismatch(rows_.begin(), rows_.end(), theirs.rows_.begin());
        return at.first == rows_.end() ? std::string() : "row " + std::to_string(at.first - rows_.begin()) + " differs";
    }

private:
    std::vector<std::uint64_t> rows_;
};

// The CPU time of child processes that a benchmark runs: construct before the timed loop, report() after it.
class ChildCpu {
public:
    ChildCpu() : start_(seconds()) {}
    void report(benchmark::State& state) const
    {
        state.counters["child_cpu_s"] = benchmark::Counter(seconds() - start_, benchmark::Counter::kAvgIterations);
    }

private:
    static double seconds()
    {
        rusage u{};
        getrusage(RUSAGE_CHILDREN, &u);
        return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
               static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
    }
    double start_;
};

namespace ratio_detail {

struct Times {
    double real = 0, cpu = 0;
};

// Console output plus the adjusted real time (manual time where a benchmark sets it) and CPU time (with its
// children's) of each run.
class TimingReporter : public benchmark::ConsoleReporter {
public:
    // Colours only on a terminal, so that a run written to a file reads plainly.
    TimingReporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_ColorTabular : OO_Tabular) {}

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
            if (r.run_type == Run::RT_Iteration && !r.error_occurred) {
                Times& t = times[r.benchmark_name()];
                t.real = r.GetAdjustedRealTime();
                t.cpu = r.GetAdjustedCPUTime();
                const auto child = r.counters.find("child_cpu_s");
                if (child != r.counters.end())
                    t.cpu += child->second.value * benchmark::GetTimeUnitMultiplier(r.time_unit);
            }
    }
    std::map<std::string, Times> times;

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

// Runs the output checks of the pairs selected on the command line (benchmark::Initialize must have been
// called), then their benchmarks in interleaved rounds, and prints each ratio whose two sides both ran. The
// program's status: 1 when the outputs of a pair differ, else 0.
inline int run_and_print_ratios(const std::vector<Ratio>& ratios)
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
        const OutputCheck* check;
        std::string difference;
        // False when the pair has no check, or its check says the outputs cannot be compared.
        bool compared = true;
    };
    std::vector<Pair> pairs;
    std::vector<std::string> order; // distinct benchmarks of the pairs, ours and theirs next to each other
    std::set<std::string> in_pairs;
    for (const Ratio& r : ratios) {
        auto a = full_name.find(r.ours);
        auto b = full_name.find(r.theirs);
        if (a == full_name.end() || b == full_name.end())
            continue;
        pairs.push_back({a->second, b->second, r.what, r.check ? &r.check : nullptr, {}, bool(r.check)});
        for (const std::string& n : {a->second, b->second})
            if (in_pairs.insert(n).second)
                order.push_back(n);
    }

    int status = 0;
    for (Pair& p : pairs) {
        if (!p.check)
            continue;
        p.difference = (*p.check)();
        if (!p.difference.empty() && (p.difference[0] == '~' || p.difference[0] == '=')) {
            const bool compared = p.difference[0] == '~';
            std::printf("check %-52s: %s, %s\n", p.what.c_str(),
                        compared ? "outputs equivalent" : "output not compared", p.difference.c_str() + 1);
            p.difference.clear();
            p.compared = compared;
            continue;
        }
        std::printf("check %-52s: %s\n", p.what.c_str(),
                    p.difference.empty() ? "outputs equal" : ("OUTPUTS DIFFER, " + p.difference).c_str());
        if (!p.difference.empty())
            status = 1;
    }
    std::fflush(stdout);
    const char* check_only = std::getenv("BENCH_CHECK_ONLY");
    if (check_only != nullptr && std::string(check_only) == "1")
        return status;

    TimingReporter reporter;
    for (const std::string& name : selected)
        if (in_pairs.count(name) == 0)
            benchmark::RunSpecifiedBenchmarks(&reporter, exact_filter(name));

    const int rounds = pairs.empty() ? 0 : repetitions();
    std::vector<std::vector<double>> cpu_rounds(pairs.size()), real_rounds(pairs.size());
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
            if (a == reporter.times.end() || b == reporter.times.end() || b->second.cpu <= 0 || b->second.real <= 0)
                continue;
            cpu_rounds[i].push_back(a->second.cpu / b->second.cpu);
            real_rounds[i].push_back(a->second.real / b->second.real);
        }
    }

    std::printf("\nratios, our CPU time / theirs (real time / theirs beside it): median (min-max) of %d interleaved "
                "rounds; load average %.2f at start, %.2f at end; instruction sets: %s\n",
                rounds, load_start, load_average(), simd_sets().c_str());
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        const Pair& p = pairs[i];
        if (!p.difference.empty()) {
            std::printf("ratio %-52s: none, the outputs differ\n", p.what.c_str());
            continue;
        }
        const std::vector<double>& c = cpu_rounds[i];
        const std::vector<double>& r = real_rounds[i];
        if (c.empty())
            continue;
        std::printf("ratio %-52s = %.3f (%.3f-%.3f, n=%zu) CPU; real %.3f (%.3f-%.3f)%s\n", p.what.c_str(), median(c),
                    *std::min_element(c.begin(), c.end()), *std::max_element(c.begin(), c.end()), c.size(),
                    median(r), *std::min_element(r.begin(), r.end()), *std::max_element(r.begin(), r.end()),
                    p.compared ? "" : "; output not compared");
    }
    std::fflush(stdout);
    return status;
}

// Benchmarks registered at run time (per page, per coding) and the pairs whose ratios are printed.
class RatioPairs {
public:
    // Registers fn (a callable taking benchmark::State&) in milliseconds, run for at least min_time
    // seconds.
    template <class Fn>
    void add(const std::string& name, Fn fn, double min_time)
    {
        benchmark::RegisterBenchmark(name.c_str(), std::move(fn))->Unit(benchmark::kMillisecond)->MinTime(min_time);
    }
    // The ratio line `what` of our benchmark over theirs, with the check of their outputs.
    void pair(const std::string& what, const std::string& ours, const std::string& theirs, OutputCheck check = {})
    {
        ratios_.emplace_back(ours, theirs, what, std::move(check));
    }
    int run_and_print() const { return run_and_print_ratios(ratios_); }

private:
    std::vector<Ratio> ratios_;
};

} // namespace bench
