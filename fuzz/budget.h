// Work budgets of the fuzz targets whose cost grows with the pixels an input announces. libFuzzer runs each
// input once, under its own time limit; the corpus runner (run_corpus.cpp) replays every seed and dozens of
// its prefixes inside the test suite, under the address and undefined-behaviour sanitizers, so it sets a
// smaller budget: inputs above it are skipped there, as inputs above the larger one are under libFuzzer.
#pragma once

#include <cstddef>
#include <cstdint>

namespace fuzz {

// Set by the corpus runner before the first input.
inline bool& corpus_runner()
{
    static bool set = false;
    return set;
}

// Inputs a target carried to its end (the object-list target: a page composed and its rows read), so that
// the corpus runner can tell a seed that ran from one its budget or a refusal skipped.
inline long& finished_inputs()
{
    static long n = 0;
    return n;
}
inline void note_finished() { ++finished_inputs(); }

// `fuzzing` under libFuzzer, `corpus` under the corpus runner.
inline std::int64_t budget(std::int64_t fuzzing, std::int64_t corpus)
{
    return corpus_runner() ? corpus : fuzzing;
}

// The pixels the JPEG frames among the bytes announce, in all: each SOF0, SOF1 or SOF2 marker's height (0,
// a height to come, taken as 65535) times its width. A frame is decoded whole, at the size it announces,
// whatever holds it (an object of a list may say 8 x 8).
inline std::int64_t jpeg_frame_pixels(const std::uint8_t* d, std::size_t n)
{
    std::int64_t pixels = 0;
    for (std::size_t i = 0; i + 9 < n; ++i)
        if (d[i] == 0xFF && d[i + 1] >= 0xC0 && d[i + 1] <= 0xC2) {
            const std::int64_t h = d[i + 5] << 8 | d[i + 6], w = d[i + 7] << 8 | d[i + 8];
            pixels += (h == 0 ? 65535 : h) * w;
        }
    return pixels;
}

} // namespace fuzz
