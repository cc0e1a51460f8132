// Every kernel set of the quarter-turn moves against the plain reference, byte for byte: blocks of odd and
// tile-sized shapes read and written in both row directions, into destinations with gaps between rows so
// that a byte written outside the block shows.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "geometry/RstTurnKernels.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes noise(std::size_t n, unsigned seed)
{
    std::mt19937 rng(seed);
    Bytes b(n);
    for (auto& x : b)
        x = static_cast<std::uint8_t>(rng());
    return b;
}

// The destination buffer after one transpose by `set`: `rows` x `cols` pixels of `bits` bits, the source
// read from the bottom row up and/or the destination written from its last row up.
Bytes transposed(const RstTurnKernels& set, int bits, std::int64_t rows, std::int64_t cols, bool up_src, bool up_dst)
{
    const std::int64_t src_row = bits == 1 ? (cols + 7) / 8 : cols * (bits / 8);
    const std::int64_t dst_row = bits == 1 ? (rows + 7) / 8 : rows * (bits / 8);
    // Source rows packed back to back (the last row ends the buffer), destination rows 5 bytes apart more
    // than they need.
    const Bytes src = noise(static_cast<std::size_t>(src_row * rows), static_cast<unsigned>(rows * 131 + cols));
    const std::ptrdiff_t ds = dst_row + 5;
    Bytes dst(static_cast<std::size_t>(ds * cols), 0xA5);
    const std::uint8_t* s = src.data() + (up_src ? src_row * (rows - 1) : 0);
    std::uint8_t* d = dst.data() + (up_dst ? ds * (cols - 1) : 0);
    const RstTransposeFn fn = bits == 1 ? set.transpose1 : set.transpose_bytes(bits / 8);
    fn(s, up_src ? -src_row : src_row, d, up_dst ? -ds : ds, rows, cols);
    return dst;
}

} // namespace

TEST(RstTurnKernels, EverySetTransposesAsTheReference)
{
    const RstTurnKernels& ref = rst_turn_reference_kernels();
    ASSERT_GE(rst_turn_kernel_set_count(), 2);
    struct Shape {
        std::int64_t rows, cols;
    };
    const Shape shapes[] = {{1, 1},  {1, 70},  {70, 1},  {3, 5},   {6, 7},    {8, 8},    {9, 15},   {16, 16},
                            {17, 33}, {31, 64}, {32, 65}, {64, 64}, {65, 130}, {200, 37}, {13, 200}, {513, 20}};
    for (int i = 1; i < rst_turn_kernel_set_count(); ++i) {
        const RstTurnKernels& set = rst_turn_kernel_set(i);
        for (int bits : {1, 8, 24, 32})
            for (const Shape& s : shapes)
                for (int dir = 0; dir < 4; ++dir) {
                    const bool up_src = dir & 1, up_dst = dir & 2;
                    EXPECT_EQ(transposed(set, bits, s.rows, s.cols, up_src, up_dst),
                              transposed(ref, bits, s.rows, s.cols, up_src, up_dst))
                        << set.name << " bits " << bits << " " << s.rows << "x" << s.cols << " dir " << dir;
                }
    }
}

TEST(RstTurnKernels, EverySetReversesAsTheReference)
{
    const RstTurnKernels& ref = rst_turn_reference_kernels();
    for (int i = 1; i < rst_turn_kernel_set_count(); ++i) {
        const RstTurnKernels& set = rst_turn_kernel_set(i);
        for (int bytes : {1, 3, 4})
            for (std::int64_t n : {0, 1, 2, 3, 4, 5, 6, 7, 15, 16, 17, 33, 100}) {
                const Bytes src = noise(static_cast<std::size_t>(n * bytes), static_cast<unsigned>(n));
                Bytes want(static_cast<std::size_t>(n * bytes + 8), 0xA5), got = want;
                ref.reverse_bytes(bytes)(src.data(), want.data(), n);
                set.reverse_bytes(bytes)(src.data(), got.data(), n);
                EXPECT_EQ(got, want) << set.name << " " << bytes << " bytes, " << n;
            }
    }
}
