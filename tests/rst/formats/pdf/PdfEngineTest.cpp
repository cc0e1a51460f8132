// The engine runtime: block pool, scopes, stacks, file windows and the error trap.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "formats/pdf/PdfEngine.h"
#include "formats/pdf/PdfLexer.h"
#include "rst/formats/pdf/pdf_test_util.h"

using pdftest::OpenEngine;
using pdftest::trapped;

TEST(PdfEngine, PoolRunsTakeAdjacentBlocksAndScopesGiveThemBack)
{
    OpenEngine e("0123456789");
    ASSERT_EQ(e.rc, 0);
    const int free0 = pdf_pool_free_blocks();
    unsigned char* data = nullptr;
    std::int64_t got = 0;
    // A block has 65536 bytes, so this request fits one exactly. The next, one byte larger, needs
    // two adjacent blocks, and `got` reports the full 131072.
    const int one = pdf_pool_alloc(-1, 65536, &data, &got);
    ASSERT_GE(one, 0);
    EXPECT_EQ(got, 65536);
    EXPECT_EQ(pdf_pool_free_blocks(), free0 - 1);
    const int two = pdf_pool_alloc(-1, 65537, &data, &got);
    ASSERT_GE(two, 0);
    EXPECT_EQ(got, 2 * 65536);
    pdf_pool_release(one, 1);
    pdf_pool_release(two, 1);
    // The count is back at its start, so releasing `two` gave back both of its blocks.
    EXPECT_EQ(pdf_pool_free_blocks(), free0);

    // Every other block taken: single blocks are free, two adjacent ones are not.
    std::vector<int> singles;
    // One-byte requests use up a block each until the pool is exhausted, which a negative result
    // reports.
    for (;;) {
        const int r = pdf_pool_alloc(-1, 1, &data, &got);
        if (r < 0)
            break;
        singles.push_back(r);
    }
    for (std::size_t i = 0; i < singles.size(); i += 2)
        pdf_pool_release(singles[i], 1);
    EXPECT_LT(pdf_pool_alloc(-1, 65537, &data, &got), 0);
    EXPECT_GE(pdf_pool_alloc(-1, 65536, &data, &got), 0);
    // The pool must still be fragmented here: 70000 bytes need two adjacent blocks. A negative
    // size is a value error, whereas 2 to the power of 40 is a valid number that merely does not
    // fit.
    EXPECT_EQ(trapped([] { pdf_alloc(70000); }), PDF_ERR_MEMORY);
    EXPECT_EQ(trapped([] { pdf_alloc(-8); }), PDF_ERR_VALUE);
    EXPECT_EQ(trapped([] { pdf_alloc(std::int64_t{1} << 40); }), PDF_ERR_MEMORY);
}

TEST(PdfEngine, DebugModePoisonsWhatAScopeReleases)
{
    ASSERT_TRUE(pdf_pool_debug_on()); // the tests run with it
    OpenEngine e("x");
    ASSERT_EQ(e.rc, 0);
    unsigned char* first = nullptr;
    unsigned char* last = nullptr;
    // The two sizes add up to 60100, less than one block. Both areas are filled with 1 first, so
    // that a later 0xDB can only come from the release.
    ASSERT_EQ(trapped([&] {
                  pdf_scope_push();
                  first = static_cast<unsigned char*>(pdf_alloc(60000));
                  last = static_cast<unsigned char*>(pdf_alloc(100));
                  std::memset(first, 1, 60000);
                  std::memset(last, 1, 100);
              }),
              0);
    pdf_scope_pop();
    // The memory is read after its release on purpose, while the engine is still open. Both the
    // first and the last allocation must be overwritten completely.
    EXPECT_EQ(std::count(first, first + 60000, 0xDB), 60000);
    EXPECT_EQ(std::count(last, last + 100, 0xDB), 100);
}

TEST(PdfEngine, ScopePopReleasesItsWholeChain)
{
    OpenEngine e("x");
    ASSERT_EQ(e.rc, 0);
    const int free0 = pdf_pool_free_blocks();
    ASSERT_EQ(trapped([] {
                  pdf_scope_push();
                  for (int i = 0; i < 5; ++i)
                      pdf_alloc(60000); // each needs a run of its own
              }),
              0);
    // Two allocations of 60000 would need 120000 bytes, more than a block, so five of them take
    // five blocks.
    EXPECT_EQ(pdf_pool_free_blocks(), free0 - 5);
    pdf_scope_pop();
    EXPECT_EQ(pdf_pool_free_blocks(), free0);
}

TEST(PdfEngine, OperandStackGrowsOverChunksAndUnderflowRaises5)
{
    OpenEngine e("x");
    ASSERT_EQ(e.rc, 0);
    const int n = 40000; // more than two chunks
    // The vector keeps its size, so the element addresses stay valid and can be compared when
    // popping.
    std::vector<PdfObject> objs(n);
    EXPECT_EQ(trapped([&] {
                  for (int i = 0; i < n; ++i)
                      pdf_push(&objs[i]);
              }),
              0);
    EXPECT_EQ(pdf_stack_depth(), n);
    // The pops must return the pushed pointers in reverse order, also where one chunk ends and the
    // one before it continues. Afterwards the stack is empty, so one more pop raises.
    for (int i = n - 1; i >= 0; --i)
        ASSERT_EQ(pdf_pop(), &objs[i]);
    EXPECT_EQ(trapped([] { pdf_pop(); }), PDF_ERR_UNDERFLOW);
}

TEST(PdfEngine, TrapReturnsWhenSuppressedExceptForFatalCodes)
{
    OpenEngine e("x");
    ASSERT_EQ(e.rc, 0);
    pdf_suppress_errors();
    // With errors suppressed, pdf_raise returns to its caller and the trap reports 0. The code can
    // still be read with pdf_last_error.
    EXPECT_EQ(trapped([] { pdf_raise(20); }), 0);
    EXPECT_EQ(pdf_last_error(), 20);
    // These codes leave through the trap even while errors are suppressed, so code that suppresses
    // errors must still expect them.
    for (int code : {5, 11, 13, 14})
        EXPECT_EQ(trapped([&] { pdf_raise(code); }), code);
    pdf_resume_errors();
    EXPECT_EQ(trapped([] { pdf_raise(20); }), 20);
}

TEST(PdfEngine, OpenFailsWithMinusOneAndTheNextOpenWorks)
{
    EXPECT_EQ(pdf_open("/nonexistent/file.pdf"), -1);
    // Closing after a failed open must be harmless and leave the engine ready for the open that
    // follows.
    EXPECT_EQ(pdf_close(), 0);
    OpenEngine e("%PDF-1.4\n");
    EXPECT_EQ(e.rc, 0);
}

TEST(PdfEngine, WindowsReadForwardBackwardAndStopAtTheEndOfTheFile)
{
    std::string text;
    for (int i = 0; i < 10000; ++i)
        text += static_cast<char>('a' + i % 26);
    OpenEngine e(text);
    ASSERT_EQ(e.rc, 0);
    ASSERT_EQ(trapped([&] {
                  PdfSource* s = pdf_source_open(5000, 1000000); // runs past the end: cut there
                  std::string got;
                  for (int c; (c = pdf_source_get(s)) >= 0;)
                      got += static_cast<char>(c);
                  EXPECT_EQ(got, text.substr(5000));
                  // Mode 2 seeks relative to the end. From there 5000 bytes are read backward,
                  // which is longer than a 4 KiB window, so an earlier window has to be loaded on
                  // the way.
                  pdf_source_seek(s, 0, 2);
                  std::string back;
                  for (int i = 0; i < 5000; ++i)
                      back += static_cast<char>(pdf_source_get_backward(s));
                  EXPECT_EQ(std::string(back.rbegin(), back.rend()), text.substr(5000));
                  PdfSource* w = pdf_source_open(10, 20);
                  unsigned char buf[64];
                  // The source is 20 bytes long, so a request for 64 gives 20. The next read
                  // reports the end as -1, not as 0.
                  EXPECT_EQ(pdf_source_read(w, buf, 64), 20);
                  EXPECT_EQ(pdf_source_read(w, buf, 64), -1);
              }),
              0);
    // A negative start or length is refused with a code, unlike a length past the end of the file,
    // which is cut.
    EXPECT_EQ(trapped([] { pdf_source_open(-1, 5); }), PDF_ERR_VALUE);
    EXPECT_EQ(trapped([] { pdf_source_open(0, -7); }), PDF_ERR_VALUE);
}
