// File storages through their 8 KiB buffers beside plain stdio on the same file: byte by byte and in 64 KiB
// blocks, reading and writing. Reading sides read the same file (read into one 64 KiB block allocated per
// run for block reads); writing sides write the same bytes into files of their own. Before timing, both
// reading sides are checked to see the same bytes, and both writers' files to be equal. Ratio = our time /
// stdio's time (below 1: ours is faster).
//
//   bench_storage_io [--size_mb=N] [benchmark flags]      N defaults to 100
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <tuple>
#include <unistd.h>
#include <utility>
#include <vector>

#include "core/FileStorage.h"
#include "core/StorageBuffer.h"
#include "ratio_report.h"
#include "scratch_dir.h"

namespace {

// The size handed to both storage buffers below. The stdio sides never call setvbuf, so they run
// with the C library's default buffering.
constexpr int kBuffer = 8192;
constexpr int kBlock = 65536;

// The size of every file read or written. main overwrites it from the command line before the
// first call of input_file(), which fixes the input file's length.
long long g_bytes = 100ll << 20;

// Uses TMPDIR when it is set and not empty, else /tmp. The process id keeps runs going on at the
// same time out of each other's files: process 4711 reads /tmp/bench_storage_io_read_4711.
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
    // The low byte of i * 31 + 7 repeats every 256 bytes, and 65,536 is a multiple of 256, so
    // blocks laid end to end give the same stream as the byte writers' running index: byte 65,536
    // is 7 again, like byte 0.
    for (int i = 0; i < kBlock; ++i)
        block[i] = static_cast<unsigned char>(i * 31 + 7);
    return block;
}

// The file every reading side reads, made once.
const std::string& input_file()
{
    // The lambda runs on the first call only; later calls return the stored path, so a timed read
    // does not pay for making the file.
    static const std::string path = [] {
        const std::string p = bench_path("read");
        std::FILE* f = std::fopen(p.c_str(), "wb");
        const std::vector<unsigned char> block = pattern_block();
        for (long long done = 0; done < g_bytes; done += kBlock)
            std::fwrite(block.data(), 1, static_cast<size_t>(g_bytes - done < kBlock ? g_bytes - done : kBlock), f);
        std::fclose(f);
        return p;
    }();
    return path;
}

// What a reading side saw: the byte count and a hash of the bytes in order.
struct Seen {
    long long bytes = 0;
    std::uint64_t hash = 1469598103934665603ull;
    void add(int c)
    {
        ++bytes;
        // Each step multiplies the whole state so far, so the same bytes in another order give
        // another hash.
        hash = (hash ^ static_cast<unsigned>(c)) * 1099511628211ull;
    }
    void add(const unsigned char* p, std::size_t n)
    {
        // Goes through the single-byte add, so the result does not depend on how the stream was
        // cut into blocks.
        for (std::size_t i = 0; i < n; ++i)
            add(p[i]);
    }
    bool operator==(const Seen&) const = default;
};

// The readers; with `seen` they record what they read.
void read_bytes_ours(std::vector<unsigned char>&, Seen* seen)
{
    FileInputStorage file(input_file());
    InputStorageBuffer in(&file, kBuffer);
    long long sum = 0;
    // A negative value ends the stream; a zero byte is data and must not stop the loop.
    for (int c; (c = in.get()) >= 0;) {
        sum += c;
        if (seen)
            seen->add(c);
    }
    // Without a use of the sum the compiler could drop the additions, and on the stdio side too.
    benchmark::DoNotOptimize(sum);
}

void read_bytes_stdio(std::vector<unsigned char>&, Seen* seen)
{
    std::FILE* f = std::fopen(input_file().c_str(), "rb");
    long long sum = 0;
    for (int c; (c = std::getc(f)) != EOF;) {
        sum += c;
        if (seen)
            seen->add(c);
    }
    std::fclose(f);
    benchmark::DoNotOptimize(sum);
}

// Each request is for 64 KiB, eight times the storage buffer, and may return fewer bytes; only the
// k bytes returned are recorded.
void read_blocks_ours(std::vector<unsigned char>& block, Seen* seen)
{
    FileInputStorage file(input_file());
    InputStorageBuffer in(&file, kBuffer);
    for (int k; (k = in.read(block.data(), kBlock)) > 0;)
        if (seen)
            seen->add(block.data(), static_cast<std::size_t>(k));
    benchmark::DoNotOptimize(block.data());
}

void read_blocks_stdio(std::vector<unsigned char>& block, Seen* seen)
{
    std::FILE* f = std::fopen(input_file().c_str(), "rb");
    for (size_t k; (k = std::fread(block.data(), 1, kBlock, f)) > 0;)
        if (seen)
            seen->add(block.data(), k);
    std::fclose(f);
    benchmark::DoNotOptimize(block.data());
}

// The writers, into the file at path.
void write_bytes_ours(const std::string& path)
{
    FileOutputStorage file(path);
    OutputStorageBuffer out(&file, kBuffer);
    for (long long i = 0; i < g_bytes; ++i)
        out.put(static_cast<int>(i * 31 + 7) & 0xff);
    // Pushes out what the buffer still holds while the storage is open, so the timing covers the
    // whole file, as fclose does on the stdio side.
    out.flush();
}

void write_bytes_stdio(const std::string& path)
{
    std::FILE* f = std::fopen(path.c_str(), "wb");
    for (long long i = 0; i < g_bytes; ++i)
        std::putc(static_cast<int>(i * 31 + 7) & 0xff, f);
    std::fclose(f);
}

void write_blocks_ours(const std::string& path)
{
    // Built on the first call and kept, so later runs time only the writing.
    static const std::vector<unsigned char> block = pattern_block();
    FileOutputStorage file(path);
    OutputStorageBuffer out(&file, kBuffer);
    // Writes whole blocks only, which gives exactly g_bytes because main makes that a multiple of
    // 1 MiB, or 16 blocks per MiB.
    for (long long done = 0; done < g_bytes; done += kBlock)
        out.write(block.data(), kBlock);
    out.flush();
}

void write_blocks_stdio(const std::string& path)
{
    static const std::vector<unsigned char> block = pattern_block();
    std::FILE* f = std::fopen(path.c_str(), "wb");
    for (long long done = 0; done < g_bytes; done += kBlock)
        std::fwrite(block.data(), 1, kBlock, f);
    std::fclose(f);
}

void count_bytes(benchmark::State& state)
{
    // One iteration handles one whole file: 3 iterations at 100 MiB count as 314,572,800 bytes.
    state.SetBytesProcessed(static_cast<long long>(state.iterations()) * g_bytes);
}

// An empty string means equal. The counts are compared first, so that a short read is reported
// with its numbers rather than as differing bytes.
std::string same_seen(const Seen& ours, const Seen& theirs)
{
    if (ours.bytes != theirs.bytes)
        return std::to_string(ours.bytes) + " bytes read (ours), " + std::to_string(theirs.bytes) + " (stdio)";
    return ours == theirs ? std::string() : "the bytes read differ";
}

using Reader = void (*)(std::vector<unsigned char>& block, Seen* seen);
using Writer = void (*)(const std::string& path);

std::string check_readers(Reader ours, Reader theirs)
{
    // Both readers share this block, one after the other; the byte readers ignore it and take it
    // only to fit the Reader type.
    std::vector<unsigned char> block(kBlock);
    Seen a, b;
    ours(block, &a);
    theirs(block, &b);
    return same_seen(a, b);
}

std::string check_writers(Writer ours, Writer theirs)
{
    return bench::compare_written_files(bench_path("check_ours"), bench_path("check_stdio"), ours, theirs);
}

} // namespace

int main(int argc, char** argv)
{
    bench::limit_simd();
    long long size_mb = 100;
    std::vector<char*> rest;
    // Starts at 0 so that the program name stays first in rest, where the benchmark library
    // expects it. The size flag is held back because the library does not know it.
    for (int i = 0; i < argc; ++i) {
        if (std::strncmp(argv[i], "--size_mb=", 10) == 0)
            size_mb = std::atoll(argv[i] + 10);
        else
            rest.push_back(argv[i]);
    }
    // atoll gives 0 for text that is not a number, so such a value, like a zero or negative one,
    // becomes 1 MiB.
    if (size_mb < 1)
        size_mb = 1;
    g_bytes = size_mb << 20;
    int rest_count = static_cast<int>(rest.size());
    benchmark::Initialize(&rest_count, rest.data());
    // Makes the input file now, after g_bytes is final and before anything is timed.
    input_file();

    bench::RatioPairs pairs;
    const auto add_readers = [&pairs](const std::string& what, const std::string& name, Reader ours, Reader stdio) {
        // The closures run later, in run_and_print(), so they copy the function pointer out of the
        // loop's temporary pair instead of referring to it.
        for (const auto& [side, read] : {std::pair(" ours", ours), std::pair(" stdio", stdio)})
            pairs.add(name + side, [read = read](benchmark::State& s) {
                std::vector<unsigned char> block(kBlock);
                for (auto _ : s)
                    read(block, nullptr);
                count_bytes(s);
            }, 0.5);
        // These names must match the ones registered above, such as "read bytes ours", for the
        // ratio to find its two sides.
        pairs.pair(what, name + " ours", name + " stdio", [ours, stdio] { return check_readers(ours, stdio); });
    };
    // Kept in main so that the files can be removed at the end; both writer pairs and all their
    // iterations reuse these two paths.
    const std::string ours_path = bench_path("write_ours"), stdio_path = bench_path("write_stdio");
    const auto add_writers = [&](const std::string& what, const std::string& name, Writer ours, Writer stdio) {
        for (const auto& [side, write, path] : {std::tuple(" ours", ours, ours_path), std::tuple(" stdio", stdio, stdio_path)})
            pairs.add(name + side, [write = write, path = path](benchmark::State& s) {
                for (auto _ : s)
                    write(path);
                count_bytes(s);
            }, 0.5);
        pairs.pair(what, name + " ours", name + " stdio", [ours, stdio] { return check_writers(ours, stdio); });
    };
    add_readers("read byte by byte, ours/stdio", "read bytes", read_bytes_ours, read_bytes_stdio);
    add_readers("read in 64 KiB blocks, ours/stdio", "read blocks", read_blocks_ours, read_blocks_stdio);
    add_writers("write byte by byte, ours/stdio", "write bytes", write_bytes_ours, write_bytes_stdio);
    add_writers("write in 64 KiB blocks, ours/stdio", "write blocks", write_blocks_ours, write_blocks_stdio);

    const int status = pairs.run_and_print();
    benchmark::Shutdown();
    // Only after the run, since the readers open the input file anew in each iteration.
    std::remove(input_file().c_str());
    std::remove(ours_path.c_str());
    std::remove(stdio_path.c_str());
    return status;
}
