// Runs a fuzz target over the files of its seed corpus (each argument a file or a folder), so that the
// ordinary test suite exercises every target without libFuzzer.
//
// With --each-seed-finishes first, each seed is run once, whole, and must be carried to its end by the target
// (fuzz::note_finished): the seeds that were not are named and the run fails. A target whose budget skips
// its own seeds never composes or mutates them.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "budget.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
// Run first, as libFuzzer does, by the targets that define it.
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);

namespace {

bool g_each_seed_finishes = false;
int g_unfinished = 0;

int run_file(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const long finished = fuzz::finished_inputs();
    LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
    if (g_each_seed_finishes) {
        if (fuzz::finished_inputs() == finished) {
            std::printf("not carried to its end: %s\n", path.string().c_str());
            ++g_unfinished;
        }
        return 1;
    }
    // Every prefix too, as truncated inputs are where decoders break.
    for (std::size_t n = 0; n < bytes.size(); n += 1 + bytes.size() / 64)
        LLVMFuzzerTestOneInput(bytes.data(), n);
    return 1;
}

} // namespace

int main(int argc, char** argv)
{
    fuzz::corpus_runner() = true;
    if (LLVMFuzzerInitialize)
        LLVMFuzzerInitialize(&argc, &argv);
    int first = 1;
    if (argc > 1 && std::string(argv[1]) == "--each-seed-finishes") {
        g_each_seed_finishes = true;
        first = 2;
    }
    int files = 0;
    for (int i = first; i < argc; ++i) {
        const std::filesystem::path p(argv[i]);
        if (std::filesystem::is_directory(p)) {
            for (const auto& e : std::filesystem::directory_iterator(p))
                if (e.is_regular_file())
                    files += run_file(e.path());
        } else {
            files += run_file(p);
        }
    }
    std::printf("%d inputs run\n", files);
    return files > 0 && g_unfinished == 0 ? 0 : 1;
}
