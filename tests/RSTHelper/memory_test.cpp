// Rows in the host's buffers.
#include "rastgate_fixture.h"

using namespace rastgate_test;

namespace {

// Checks the transfer of a page in blocks of whole rows into a buffer the caller owns. A transfer
// is opened on a file, the writer is called until it raises the end flag or returns an error, and
// the handle is then terminated. The helper below runs that sequence and keeps one record per
// call, with the bytes delivered joined in order; tests of single calls, refused arguments and
// failures drive the handle themselves.
struct Call {
    int result, end;
    MEM_XFER_BLOCK block;
};

// Initialises, calls the writer with buffers of `size` bytes until it ends or fails, terminates.
std::vector<Call> transfer(const std::string& file, int size, Bytes& all, int max_calls = 1000)
{
    HANDLE_MEM_XFER* handle = nullptr;
    // EXPECT and not ASSERT, since ASSERT returns without a value and this function has one to
    // return.
    EXPECT_EQ(RSTHelperMemoryInitialize(no_progress, file.c_str(), &handle), 0);
    std::vector<Call> calls;
    // At least one byte, so data() is a usable pointer for size 0. The 0xEE filling lets the tests
    // see padding that was not written.
    Bytes buffer(std::size_t(size > 0 ? size : 1), 0xEE);
    // The bound matters when a row does not fit: the writer then answers success without rows or
    // end flag, call after call.
    for (int i = 0; i < max_calls; ++i) {
        Call c{};
        // A marker the writer has to leave as it is; checked after each call.
        c.block.reserved = 0x5A5A;
        c.result = RSTHelperMemoryWriter(handle, buffer.data(), size, &c.block, &c.end);
        EXPECT_EQ(c.block.reserved, 0x5A5A);
        all.insert(all.end(), buffer.begin(), buffer.begin() + c.block.bytes);
        calls.push_back(c);
        if (c.result != 0 || c.end)
            break;
    }
    RSTHelperMemoryTerminate(handle);
    return calls;
}

TEST_F(Rastgate, MemoryTransferFillsBlocksOfWholeRows)
{
    SCAN_REQUIRE_TOOL("convert");
    const int w = 10, h = 100; // RGB rows of 30 bytes, 32 aligned
    std::string file = convert_to(dir, pnm("P6", w, h, [](int x, int y, int c) { return (x * 20 + y + c) & 0xFF; }), "c.tif", {});
    Bytes all;
    // 960 bytes hold 30 rows of 32, so 100 rows come as 30, 30, 30 and 10.
    std::vector<Call> calls = transfer(file, 30 * 32, all);
    ASSERT_EQ(calls.size(), 4u);
    int y = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(calls[i].block.rows, i < 3 ? 30 : 10);
        EXPECT_EQ(calls[i].block.y_offset, y);
        EXPECT_EQ(calls[i].block.bytes_per_row, 32);
        EXPECT_EQ(calls[i].block.columns, w);
        EXPECT_EQ(calls[i].block.x_offset, 0);
        EXPECT_EQ(calls[i].block.bytes, calls[i].block.rows * 32);
        // The flag arrives together with the last rows, not in an extra empty call.
        EXPECT_EQ(calls[i].end, i == 3);
        y += calls[i].block.rows;
    }
    // Top-down RGB; the padding is zero whatever the buffer held.
    for (int row = 0; row < h; ++row) {
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c)
                ASSERT_EQ(all[std::size_t(row * 32 + x * 3 + c)], (x * 20 + row + c) & 0xFF) << row << " " << x;
        EXPECT_EQ(all[std::size_t(row * 32 + 30)], 0);
        EXPECT_EQ(all[std::size_t(row * 32 + 31)], 0);
    }

    Bytes ignored;
    // 95 bytes hold two full rows and most of a third, which is not delivered in part; one byte
    // more gives three.
    calls = transfer(file, 3 * 32 - 1, ignored, 1);
    EXPECT_EQ(calls[0].block.rows, 2);
    calls = transfer(file, 3 * 32, ignored, 1);
    EXPECT_EQ(calls[0].block.rows, 3);
    // 31 bytes would hold the 30 pixel bytes but not the padded row of 32. That is no error: the
    // call succeeds with no rows and no end.
    calls = transfer(file, 31, ignored, 3);
    ASSERT_EQ(calls.size(), 3u);
    for (const Call& c : calls) {
        EXPECT_EQ(c.block.rows, 0);
        EXPECT_EQ(c.end, 0);
        EXPECT_EQ(c.result, 0);
    }

    // After the end: nothing more, the end flag stays.
    HANDLE_MEM_XFER* handle = nullptr;
    ASSERT_EQ(RSTHelperMemoryInitialize(no_progress, file.c_str(), &handle), 0);
    Bytes buffer(100 * 32);
    Call c{};
    ASSERT_EQ(RSTHelperMemoryWriter(handle, buffer.data(), int(buffer.size()), &c.block, &c.end), 0);
    EXPECT_EQ(c.end, 1);
    ASSERT_EQ(RSTHelperMemoryWriter(handle, buffer.data(), int(buffer.size()), &c.block, &c.end), 0);
    EXPECT_EQ(c.end, 1);
    EXPECT_EQ(c.block.rows, 0);
    // The offset stays just past the last row, at the page height.
    EXPECT_EQ(c.block.y_offset, 100);
    RSTHelperMemoryTerminate(handle);

    // Without a handle, or without a place for the block or the end flag, nothing can come: refused,
    // the end flag as it was.
    c.end = 5;
    EXPECT_EQ(RSTHelperMemoryWriter(nullptr, buffer.data(), 10, &c.block, &c.end), RSTHELPER_ERR_ILLEGAL);
    EXPECT_EQ(c.end, 5);
    EXPECT_TRUE(logged("[RSTHelperMemoryWriter]Error occurred! : HANDLE_MEM_XFER is illegal."));
    // A fresh, valid handle, so that each refusal below is due to the one null argument.
    ASSERT_EQ(RSTHelperMemoryInitialize(no_progress, file.c_str(), &handle), 0);
    EXPECT_EQ(RSTHelperMemoryWriter(handle, buffer.data(), int(buffer.size()), nullptr, &c.end), RSTHELPER_ERR_ILLEGAL);
    EXPECT_EQ(RSTHelperMemoryWriter(handle, buffer.data(), int(buffer.size()), &c.block, nullptr), RSTHELPER_ERR_ILLEGAL);
    EXPECT_EQ(RSTHelperMemoryWriter(handle, nullptr, int(buffer.size()), &c.block, &c.end), RSTHELPER_ERR_ILLEGAL);
    RSTHelperMemoryTerminate(handle);
    RSTHelperMemoryTerminate(nullptr);
}

TEST_F(Rastgate, MemoryTransferProgressAndFailures)
{
    SCAN_REQUIRE_TOOL("convert");
    std::string file = convert_to(dir, pnm("P5", 16, 50, [](int x, int y, int) { return x + y; }), "g.tif", {});
    // Static because the callback is a plain function pointer, so its lambda cannot capture. It
    // outlives the test, hence the clear.
    static std::vector<int> seen;
    seen.clear();
    HANDLE_MEM_XFER* handle = nullptr;
    ASSERT_EQ(RSTHelperMemoryInitialize([](int p) {
        seen.push_back(p);
        // Any value other than 0 stops the transfer and comes back as the writer's result.
        return p >= 60 ? 7 : 0;
    },
                                        file.c_str(), &handle),
              0);
    // Rows of 16 bytes need no padding, so 20 fit. Progress is reported once per row of 50: the
    // first call reports 2 to 40, the second stops at row 30 with 60, after 10 rows.
    Bytes buffer(16 * 20);
    MEM_XFER_BLOCK block{};
    int end = 0;
    EXPECT_EQ(RSTHelperMemoryWriter(handle, buffer.data(), int(buffer.size()), &block, &end), 0);
    EXPECT_EQ(RSTHelperMemoryWriter(handle, buffer.data(), int(buffer.size()), &block, &end), 7);
    EXPECT_EQ(block.rows, 10); // counted up to the stop
    EXPECT_EQ(seen.size(), 30u);
    EXPECT_EQ(seen[0], 2);
    RSTHelperMemoryTerminate(handle);

    // Starts from a value that is not null, so the check below proves that a failed start clears
    // the handle.
    handle = reinterpret_cast<HANDLE_MEM_XFER*>(1);
    EXPECT_EQ(RSTHelperMemoryInitialize(no_progress, dir.path("none").c_str(), &handle), 172);
    EXPECT_EQ(handle, nullptr);
    EXPECT_TRUE(logged("[RSTHelperMemoryInitialize]Error occurred! : FileBase::file_open_error"));
    scan_test::write_file(dir.path("x.bin"), std::string(100, 'x'));
    EXPECT_EQ(RSTHelperMemoryInitialize(no_progress, dir.path("x.bin").c_str(), &handle), 173);
    EXPECT_TRUE(logged("[RSTHelperMemoryInitialize]Error occurred! : RstStatus::Code = -12 : PLORB code = 173"));

    // A page whose data end early: the rows read are counted, then 173 and the line.
    Bytes whole = scan_test::read_file(file);
    // Keeps the 8-byte header and the next 320 bytes, the size of 20 of the 50 rows.
    scan_test::write_file(dir.path("t.tif"), Bytes(whole.begin(), whole.begin() + 8 + 16 * 20));
    int result = RSTHelperMemoryInitialize(no_progress, dir.path("t.tif").c_str(), &handle);
    // Opening may already fail on the shortened file, depending on where its directory lies, so
    // the writer is tried just when a handle came back.
    if (result == 0) {
        // Room for 60 rows, so the buffer cannot be what ends the call early.
        Bytes big(16 * 60);
        result = RSTHelperMemoryWriter(handle, big.data(), int(big.size()), &block, &end);
        EXPECT_NE(result, 0);
        EXPECT_EQ(end, 0);
        RSTHelperMemoryTerminate(handle);
    }
}

} // namespace
