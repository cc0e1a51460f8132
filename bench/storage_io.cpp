// File storages through their 8 KiB buffers beside plain stdio on the same file: byte by byte and in 64 KiB
// blocks, reading and writing. Each iteration times both paths on the same data; the counters give the
// throughputs and ratio = our time / stdio's time (below 1: ours is faster).
//
//   bench_storage_io [--size_mb=N] [benchmark flags]      N defaults to 100
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <unistd.h>
#include <vector>

#include "core/FileStorage.h"
#include "core/StorageBuffer.h"

namespace {

constexpr int kBuffer = 8192;
constexpr int kBlock = 65536;

std::string bench_path(const char* what)
{
    const char* base = std::getenv("TMPDIR");
    return std::string(base && *base ? base : "/tmp") + "/bench_storage_io_" + what + "_" +
           std::to_string(getpid());
}

// One block of the data every benchmark reads or writes: byte i is i * 31 + 7.
std::vector<unsigned char> pattern_block()
{
    std::vector<unsigned char> block(kBlock);
    for (int i = 0; i < kBlock; ++i)
        block[i] = static_cast<unsigned char>(i * 31 + 7);
    return block;
}

void make_file(const std::string& path, long long bytes)
{
    std::FILE* f = std::fopen(path.c_str(), "wb");
    const std::vector<unsigned char> block = pattern_block();
    for (long long done = 0; done < bytes; done += kBlock)
        std::fwrite(block.data(), 1, static_cast<size_t>(bytes - done < kBlock ? bytes - done : kBlock), f);
    std::fclose(f);
}

template <class F>
double seconds(F&& f)
{
    auto t0 = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void report(benchmark::State& state, double ours, double stdio, long long bytes)
{
    double mb = static_cast<double>(bytes) / 1e6 * static_cast<double>(state.iterations());
    state.counters["ours_MBps"] = mb / ours;
    state.counters["stdio_MBps"] = mb / stdio;
    state.counters["ratio"] = ours / stdio;
    state.SetBytesProcessed(2 * static_cast<long long>(state.iterations()) * bytes);
}

void BM_ReadBytes(benchmark::State& state)
{
    const long long bytes = state.range(0) << 20;
    std::string path = bench_path("read");
    make_file(path, bytes);
    double ours = 0, stdio = 0;
    for (auto _ : state) {
        long long sum_ours = 0, sum_stdio = 0;
        ours += seconds([&] {
            FileInputStorage file(path);
            InputStorageBuffer in(&file, kBuffer);
            for (int c; (c = in.get()) >= 0;)
                sum_ours += c;
        });
        stdio += seconds([&] {
            std::FILE* f = std::fopen(path.c_str(), "rb");
            for (int c; (c = std::getc(f)) != EOF;)
                sum_stdio += c;
            std::fclose(f);
        });
        if (sum_ours != sum_stdio)
            state.SkipWithError("the two paths read different bytes");
        benchmark::DoNotOptimize(sum_ours);
    }
    report(state, ours, stdio, bytes);
    std::remove(path.c_str());
}

void BM_ReadBlocks(benchmark::State& state)
{
    const long long bytes = state.range(0) << 20;
    std::string path = bench_path("readblocks");
    make_file(path, bytes);
    std::vector<unsigned char> block(kBlock);
    double ours = 0, stdio = 0;
    for (auto _ : state) {
        long long got_ours = 0, got_stdio = 0;
        ours += seconds([&] {
            FileInputStorage file(path);
            InputStorageBuffer in(&file, kBuffer);
            for (int k; (k = in.read(block.data(), kBlock)) > 0;)
                got_ours += k;
        });
        stdio += seconds([&] {
            std::FILE* f = std::fopen(path.c_str(), "rb");
            for (size_t k; (k = std::fread(block.data(), 1, kBlock, f)) > 0;)
                got_stdio += static_cast<long long>(k);
            std::fclose(f);
        });
        if (got_ours != bytes || got_stdio != bytes)
            state.SkipWithError("short read");
    }
    report(state, ours, stdio, bytes);
    std::remove(path.c_str());
}

void BM_WriteBytes(benchmark::State& state)
{
    const long long bytes = state.range(0) << 20;
    std::string ours_path = bench_path("write_ours"), stdio_path = bench_path("write_stdio");
    double ours = 0, stdio = 0;
    for (auto _ : state) {
        ours += seconds([&] {
            FileOutputStorage file(ours_path);
            OutputStorageBuffer out(&file, kBuffer);
            for (long long i = 0; i < bytes; ++i)
                out.put(static_cast<int>(i * 31 + 7));
            out.flush();
        });
        stdio += seconds([&] {
            std::FILE* f = std::fopen(stdio_path.c_str(), "wb");
            for (long long i = 0; i < bytes; ++i)
                std::putc(static_cast<int>(i * 31 + 7) & 0xff, f);
            std::fclose(f);
        });
    }
    report(state, ours, stdio, bytes);
    std::remove(ours_path.c_str());
    std::remove(stdio_path.c_str());
}

void BM_WriteBlocks(benchmark::State& state)
{
    const long long bytes = state.range(0) << 20;
    std::string ours_path = bench_path("wblocks_ours"), stdio_path = bench_path("wblocks_stdio");
    const std::vector<unsigned char> block = pattern_block();
    double ours = 0, stdio = 0;
    for (auto _ : state) {
        ours += seconds([&] {
            FileOutputStorage file(ours_path);
            OutputStorageBuffer out(&file, kBuffer);
            for (long long done = 0; done < bytes; done += kBlock)
                out.write(block.data(), kBlock);
            out.flush();
        });
        stdio += seconds([&] {
            std::FILE* f = std::fopen(stdio_path.c_str(), "wb");
            for (long long done = 0; done < bytes; done += kBlock)
                std::fwrite(block.data(), 1, kBlock, f);
            std::fclose(f);
        });
    }
    report(state, ours, stdio, bytes);
    std::remove(ours_path.c_str());
    std::remove(stdio_path.c_str());
}

} // namespace

int main(int argc, char** argv)
{
    long long size_mb = 100;
    std::vector<char*> rest;
    for (int i = 0; i < argc; ++i) {
        if (std::strncmp(argv[i], "--size_mb=", 10) == 0)
            size_mb = std::atoll(argv[i] + 10);
        else
            rest.push_back(argv[i]);
    }
    if (size_mb < 1)
        size_mb = 1;
    int rest_count = static_cast<int>(rest.size());
    benchmark::Initialize(&rest_count, rest.data());
    using Fn = void (*)(benchmark::State&);
    const std::pair<const char*, Fn> runs[] = {
        {"ReadBytes", BM_ReadBytes}, {"ReadBlocks", BM_ReadBlocks},
        {"WriteBytes", BM_WriteBytes}, {"WriteBlocks", BM_WriteBlocks}};
    for (const auto& [name, fn] : runs)
        benchmark::RegisterBenchmark(name, fn)->Arg(size_mb)->Iterations(2)->Unit(benchmark::kMillisecond);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
