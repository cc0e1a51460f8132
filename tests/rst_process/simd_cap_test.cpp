// The instruction-set cap, which the first kernel family to list its sets fixes for the process: a program of
// its own, holding nothing else.
#include <gtest/gtest.h>
#include <hwy/highway.h>

#include "core/RstSimdCap.h"
#include "geometry/RstTurnKernels.h"
#include "tarvel/JpcPrimitives.h"

// Capped at the scalar forms before any choice, each family chooses its plain forms and lists no vector set;
// a cap made after the choice is refused and changes nothing.
TEST(RstSimdCap, ScalarCapBeforeTheFirstChoiceLeavesThePlainForms)
{
    // Not one target bit.
    EXPECT_FALSE(rst_simd_cap(0));
    EXPECT_FALSE(rst_simd_cap(HWY_AVX2 | HWY_SSE4));
    // Of two caps, the later holds.
    EXPECT_TRUE(rst_simd_cap(HWY_AVX2));
    EXPECT_TRUE(rst_simd_cap(HWY_SCALAR));

    rst_ipp_init_once();
    EXPECT_EQ(&jpc_primitives(), &jpc_scalar_primitives());
    EXPECT_EQ(jpc_primitive_set_count(), 1);
    EXPECT_STREQ(rst_turn_kernels().name, "words");
    EXPECT_EQ(rst_turn_kernel_set_count(), 2);

    EXPECT_FALSE(rst_simd_cap(HWY_AVX2));
    EXPECT_EQ(jpc_primitive_set_count(), 1);
    EXPECT_EQ(&jpc_primitives(), &jpc_scalar_primitives());
}
