// The Tarvel module frame: byte streams, the error module, colour codes, header views and the two stage
// adapters driven by small test modules.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "core/ByteArrayStorage.h"
#include "core/MemoryStorage.h"
#include "rst/support/RecordingStatus.h"
#include "rst/support/pipeline_util.h"
#include "tarvel/CmodModule.h"
#include "tarvel/MondrelStream.h"
#include "tarvel/RstHeaderTarvel.h"
#include "tarvel/RstPushWriteTarvel.h"
#include "tarvel/RstReadTarvel.h"

namespace {

using Bytes = std::vector<unsigned char>;

// The stream is released through its own close callback, not delete. unique_ptr skips the deleter
// for a null pointer, so close is not reached when creation fails.
struct StreamCloser {
    void operator()(MondrelStream* s) const { s->close(s); }
};
using StreamPtr = std::unique_ptr<MondrelStream, StreamCloser>;

} // namespace

TEST(MondrelStream, InputByteOrderReadsAndPositioning)
{
    // The pair 0x12 0x34 appears twice so that the same bytes can be read in both byte orders. Two
    // get16 and one get32 use 8 of the 13 bytes, which leaves 1 to 5 for the item and seek checks.
    const Bytes data{0x12, 0x34, 0x12, 0x34, 0xAA, 0xBB, 0xCC, 0xDD, 1, 2, 3, 4, 5};
    ByteArrayInputStorage storage(data);
    StreamPtr s(rstCreateStreamByMondrelInputStorage(&storage));
    ASSERT_TRUE(s);
    void* c = s->context;
    EXPECT_EQ(s->is_little_endian(s.get()), 0);
    EXPECT_EQ(s->get16(c), 0x1234);
    // The result is the order that was in force before the call, not the new one: 0 here, and 1
    // when the order is switched back below.
    EXPECT_EQ(s->set_byte_order(s.get(), 1), 0);
    EXPECT_EQ(s->is_little_endian(s.get()), 1);
    EXPECT_EQ(s->get16(c), 0x3412);
    // The top bit of 0xDDCCBBAA is set, so the result is compared as unsigned.
    EXPECT_EQ(static_cast<std::uint32_t>(s->get32(c)), 0xDDCCBBAAu);
    EXPECT_EQ(s->set_byte_order(s.get(), 0), 1);
    EXPECT_EQ(s->tell(c), 8);
    // Only origins 0 (start), 1 (current) and 2 (end) are used with success in this test. Origin 3
    // is refused and must leave the position at 8.
    EXPECT_EQ(s->seek(c, 0, 3), -1);
    EXPECT_EQ(s->tell(c), 8);
    Bytes buf(6);
    EXPECT_EQ(s->read(buf.data(), 2, 3, c), 2); // 5 bytes left: two whole items
    // The fifth byte did not fill an item of two, yet it is consumed as well: the stream now
    // stands at its end.
    EXPECT_EQ(s->getc(c), -1);
    EXPECT_EQ(s->get16(c), -1);
    // Four back from the end of 13 is offset 9, which holds 2. That read moves to 10, and one
    // further from there is offset 11, which holds 4.
    EXPECT_EQ(s->seek(c, -4, 2), 0);
    EXPECT_EQ(s->getc(c), 2);
    EXPECT_EQ(s->seek(c, 1, 1), 0);
    EXPECT_EQ(s->getc(c), 4);
    EXPECT_EQ(s->seek(c, 100, 0), -1);
    // The output operations of an input stream.
    EXPECT_EQ(s->putc(1, c), -1);
    // The 16-bit call reports refusal as 0xFFFF where putc and put32 give -1, so a caller can't
    // tell it from a written 0xFFFF by the result alone.
    EXPECT_EQ(s->put16(1, c), 0xFFFF);
    EXPECT_EQ(s->put32(1, c), -1);
    EXPECT_EQ(s->write(buf.data(), 1, 1, c), 0);
    EXPECT_EQ(s->flush(), 1);
    EXPECT_EQ(s->reserved13(), 0);
    EXPECT_EQ(rstCreateStreamByMondrelInputStorage(nullptr), nullptr);
}

TEST(MondrelStream, OutputByteOrderWritesAndPositioning)
{
    MemoryOutputStorage storage;
    StreamPtr s(rstCreateStreamByMondrelOutputStorage(&storage));
    ASSERT_TRUE(s);
    void* c = s->context;
    // The put calls return the value they were given, whatever order its bytes are stored in. The
    // order itself is checked only against the stored bytes at the end.
    EXPECT_EQ(s->put16(0x1234, c), 0x1234);
    EXPECT_EQ(s->put32(0x01020304, c), 0x01020304);
    // A nonzero value other than 1 also selects little endian: the next put16 stores 0x34 0x12.
    EXPECT_EQ(s->set_byte_order(s.get(), 7), 0);
    EXPECT_EQ(s->put16(0x1234, c), 0x1234);
    // Only the low byte is written and returned, so 0x1FF becomes 0xFF. Without the masking the
    // result could not be compared with a byte.
    EXPECT_EQ(s->putc(0x1FF, c), 0xFF);
    const std::uint8_t three[3] = {9, 8, 7};
    EXPECT_EQ(s->write(three, 1, 3, c), 3);
    // Going back and writing replaces the byte in place (0x34 at offset 1 becomes 0x55) and does
    // not cut off what follows.
    EXPECT_EQ(s->seek(c, 1, 0), 0);
    EXPECT_EQ(s->putc(0x55, c), 0x55);
    EXPECT_EQ(s->seek(c, 0, 2), 0);
    // 2 + 4 + 2 + 1 + 3 bytes were written; the overwritten byte adds nothing to the length.
    EXPECT_EQ(s->tell(c), 12);
    // An output stream can't be moved past its end to leave a gap.
    EXPECT_EQ(s->seek(c, 5, 2), -1);
    EXPECT_EQ(s->getc(c), -1);
    EXPECT_EQ(s->get16(c), 0xFFFF);
    EXPECT_EQ(s->get32(c), -1);
    std::unique_ptr<InputStorage> in(storage.create_input_storage());
    Bytes got(12);
    ASSERT_EQ(in->read(got.data(), 12), 12);
    EXPECT_EQ(got, (Bytes{0x12, 0x55, 1, 2, 3, 4, 0x34, 0x12, 0xFF, 9, 8, 7}));
}

TEST(CmodModule, ErrorModuleAndDisposal)
{
    // An error module is a real module whose header and line callbacks answer with its status, so
    // callers can treat it like any other and meet the failure on first use.
    CmodModule* e = cmod_error_new(-11);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->status, -11);
    CmodImageHeader h{};
    std::uint8_t line[4];
    EXPECT_EQ(e->header(e, &h), -11);
    EXPECT_EQ(e->line(e, line), -11);
    // Freeing succeeds with 1 even though the status is an error. The module must not be touched
    // afterwards.
    EXPECT_EQ(e->free(e), 1);
    EXPECT_EQ(cmod_free_block(nullptr), -2);

    // A partly built module is freed through its own callback before the error module is made.
    static int freed;
    // The callback below has to convert to a plain function pointer and so can't capture. The
    // counter is therefore static, and is cleared here in case the test runs more than once in a
    // process.
    freed = 0;
    CmodModule* partial = cmod_allocate<CmodModule>();
    partial->free = [](CmodModule* m) {
        ++freed;
        cmod_release(m);
        return 1;
    };
    // This call uses up partial, which is dangling from here on. The returned module is a separate
    // one that the caller has to free.
    CmodModule* failed = cmod_dispose_and_fail(partial, -3);
    EXPECT_EQ(freed, 1);
    EXPECT_EQ(failed->status, -3);
    failed->free(failed);
}

TEST(CmodModule, ColourCodesAndEncodingFlags)
{
    struct Case {
        RstColorType* type;
        std::uint16_t code;
    };
    const Case cases[] = {
        {rst_color_type_rgb(), 0x08},   {rst_color_type_lab(), 0x25},   {rst_color_type_itu_lab(), 0x27},
        {rst_color_type_ycbcr(), 0x28}, {rst_color_type_lstar(), 0x47}, {rst_color_type_gray(), 0x48},
        {rst_color_type_gray_reverse(), 0x49}, {rst_color_type_cmyk(), 0x60},
    };
    // Each code is checked in both directions, so a code shared by two of these types would fail.
    for (const Case& c : cases) {
        EXPECT_EQ(cmod_color_code(c.type), c.code);
        EXPECT_EQ(cmod_color_type(c.code), c.type);
    }
    // Types without a code give 0xFFFF, and a number that is no known code maps back to the
    // unknown type instead of failing.
    EXPECT_EQ(cmod_color_code(rst_color_type_hsl()), 0xFFFF);
    EXPECT_EQ(cmod_color_code(rst_color_type_cmy()), 0xFFFF);
    EXPECT_EQ(cmod_color_type(0x1234), rst_color_type_unknown());

    // Each row holds the encoding, the bits and the expected flag. The bits decide the flag for
    // encoding 14: 4 gives 0x200 and 8 gives 0x400. Encodings 11 and 12 share a flag, and -1 means
    // there is none.
    const int flags[][3] = {{0, 8, 0},      {1, 1, 0x8000},  {2, 1, 0x10000}, {3, 1, 0x100}, {4, 8, 0x20},
                            {6, 1, 0x20000}, {7, 8, 0x40000}, {9, 8, 1},      {10, 8, 0x10}, {11, 8, 0x800},
                            {12, 8, 0x800}, {13, 8, 0x2000}, {14, 4, 0x200},  {14, 8, 0x400}, {5, 8, -1}};
    for (const auto& f : flags)
        EXPECT_EQ(cmod_encoding_flag(f[0], f[1]), f[2]) << f[0];
}

TEST(RstHeaderTarvel, ModuleHeaderConversions)
{
    // Three planes of 256 bytes lie one after another, so entry 1 of the palette is spread over
    // offsets 1, 257 and 513.
    std::uint8_t planes[768] = {};
    planes[1] = 10;
    planes[256 + 1] = 20;
    planes[512 + 1] = 30;
    struct Case {
        CmodImageHeader in;
        int samples, bits;
        RstColorType* type;
    };
    // The code holds bits per pixel in its upper half and the colour code in its lower half. 24 <<
    // 16 | 0x28 thus gives 3 samples of 8 bits, while 16 bits of gray are 1 sample of 16. An RGB
    // code with a colormap counts as 1 sample, and an unknown colour code gives 0 samples and 0
    // bits.
    const Case cases[] = {
        {{5, 4, 8 << 16 | 0x08, CMOD_ORDER_NORMAL, planes}, 1, 8, rst_color_type_rgb()},
        {{5, 4, 32 << 16 | 0x08, CMOD_ORDER_XRGB, nullptr}, 4, 8, rst_color_type_rgb()},
        {{5, 4, 24 << 16 | 0x28, CMOD_ORDER_NORMAL, nullptr}, 3, 8, rst_color_type_ycbcr()},
        {{5, 4, 16 << 16 | 0x48, CMOD_ORDER_NORMAL, nullptr}, 1, 16, rst_color_type_gray()},
        {{5, 4, 8 << 16 | 0x1234, CMOD_ORDER_NORMAL, nullptr}, 0, 0, rst_color_type_unknown()},
    };
    for (const Case& c : cases) {
        const RstHeaderTarvel h(c.in);
        EXPECT_EQ(h.samples_per_pixel, c.samples);
        EXPECT_EQ(h.bits_per_sample, c.bits);
        EXPECT_EQ(h.color_type, c.type);
        EXPECT_EQ(h.width, 5);
        // The view reports normal order even for the XRGB input: the order of the incoming header
        // is not carried over.
        EXPECT_EQ(h.view().channel_order, CMOD_ORDER_NORMAL);
    }
    // A colormap travels as three planes and back.
    const RstHeaderTarvel mapped(cases[0].in);
    ASSERT_TRUE(mapped.colormap);
    // The entries are interleaved, so entry 1 starts at index 3: 10 from the first plane, then 30
    // from the third at index 5.
    EXPECT_EQ(mapped.colormap->entries()[3], 10);
    EXPECT_EQ(mapped.colormap->entries()[5], 30);
    // The cast picks the constructor that takes a plain RstHeader instead of the copy constructor,
    // so the planes have to be rebuilt from the colormap.
    RstHeaderTarvel copy(static_cast<const RstHeader&>(mapped));
    ASSERT_NE(copy.view().colormap, nullptr);
    // Each header needs planes of its own; a shared pointer would dangle once the other header is
    // gone.
    EXPECT_NE(copy.view().colormap, mapped.view().colormap);
    EXPECT_EQ(copy.view().colormap[512 + 1], 30);
    EXPECT_EQ(copy.view().code, 8 << 16 | 0x08);

    RstHeaderTarvel h(rsttest::rgb_header(3, 2));
    EXPECT_EQ(h.view().code, 24 << 16 | 0x08);
    // Changing the colour type must refresh the code in the view too. Only the lower half changes,
    // and the 24 bits stay.
    h.set_color_type(rst_color_type_ycbcr());
    EXPECT_EQ(h.view().code, 24 << 16 | 0x28);
    EXPECT_EQ(h.color_code(), 0x28);

    const RstWriteTarvelHeader w(rsttest::raster_header(9, 7, 1, 1, rst_color_type_gray_reverse(), RST_ENCODE_MMR), 300);
    ASSERT_NE(w.c_header(), nullptr);
    EXPECT_EQ(w.c_header()->image.width, 9);
    EXPECT_EQ(w.c_header()->image.code, 1 << 16 | 0x49);
    EXPECT_EQ(w.c_header()->extra, 300);
    EXPECT_EQ(w.c_header()->encoding_flag, 0x100);
}

namespace {

// A decoder module of `height` lines of `width` bytes: line y is filled with y; from line fail_at on
// the line callback fails with fail_code.
struct LineModule : CmodModule {
    int width, height, next, fail_at, fail_code;
    // Points to a counter outside the module, so the count survives when the module is freed. The
    // counter must outlive the last line call.
    int* calls;
};

CmodModule* line_module_new(int width, int height, int fail_at, int fail_code, int* calls)
{
    auto* m = cmod_allocate<LineModule>();
    m->status = 1;
    m->width = width;
    m->height = height;
    m->fail_at = fail_at;
    m->fail_code = fail_code;
    m->calls = calls;
    // The callbacks are lambdas without captures, as function pointers require. They reach their
    // state by casting the module pointer back to the derived type.
    m->header = [](CmodModule* mm, void* out) {
        auto* self = static_cast<LineModule*>(mm);
        *static_cast<CmodImageHeader*>(out) = {self->width, self->height, 8 << 16 | 0x48, CMOD_ORDER_NORMAL, nullptr};
        return 1;
    };
    m->line = [](CmodModule* mm, std::uint8_t* line) {
        auto* self = static_cast<LineModule*>(mm);
        ++*self->calls;
        const int y = self->next++;
        if (y >= self->fail_at)
            return self->fail_code;
        std::memset(line, y, static_cast<std::size_t>(self->width));
        return 1;
    };
    m->free = [](CmodModule* mm) {
        cmod_release(mm);
        return 1;
    };
    return m;
}

class TestRasterReader : public RstReadRasterTarvel {
public:
    TestRasterReader(InputStorage* in, int fail_at, int fail_code, int status = 1)
        : RstReadRasterTarvel(in), fail_at_(fail_at), fail_code_(fail_code), status_(status)
    {
    }
    int calls = 0;

protected:
    CmodModule* create_module(MondrelStream*) override
    {
        // A status other than 1 stands for a module that could not be built: the base class
        // receives an error module, not null.
        if (status_ != 1)
            return cmod_error_new(status_);
        return line_module_new(6, 100, fail_at_, fail_code_, &calls);
    }

private:
    int fail_at_, fail_code_, status_;
};

} // namespace

// A module failing mid-image: warning 4 for that line and every later one, blank lines, still the full height.
TEST(RstReadRasterTarvel, ModuleFailureGivesWarningsAndTheFullHeight)
{
    RecordingStatus status;
    const Bytes data(10, 0);
    ByteArrayInputStorage storage(data);
    RstEndPtr<TestRasterReader> r(new TestRasterReader(&storage, 9, -3));
    ASSERT_TRUE(r->ensure_initiated());
    RstHeader h;
    r->header(h);
    EXPECT_EQ(h.height, 100);
    EXPECT_EQ(h.color_type, rst_color_type_gray());
    std::vector<unsigned char> line(6, 0xEE);
    int lines = 0;
    while (r->read(line.data()) == 6) {
        // From the failing line on, every line is blank, whatever the caller's buffer held.
        EXPECT_EQ(line, std::vector<unsigned char>(6, lines < 9 ? lines : 0)) << "line " << lines;
        std::fill(line.begin(), line.end(), 0xEE);
        ++lines;
    }
    EXPECT_EQ(lines, 100);
    // Nine good lines and the failing one. The module is not asked again, and the reader makes the
    // other 90 lines itself.
    EXPECT_EQ(r->calls, 10);
    EXPECT_EQ(status.count(4, "RstReadTarvel::read()"), 91);
    EXPECT_TRUE(status.observed.empty());

    // reset rewinds and makes a new module.
    r->reset();
    ASSERT_EQ(r->read(line.data()), 6);
    EXPECT_EQ(line[0], 0);

    // A module that cannot be made is reported by init.
    RstEndPtr<TestRasterReader> bad(new TestRasterReader(&storage, 100, 1, -12));
    EXPECT_FALSE(bad->ensure_initiated());
    EXPECT_TRUE(status.has(-12, "RstReadRasterTarvel::init()"));
}

// A module failure other than damaged data reaches the caller as the error it is, for the failing line
// and every later one (blank), never as a warning or as success: out of memory stays -1, an input failure
// -11, a refused argument -2.
TEST(RstReadRasterTarvel, ModuleErrorsStayErrors)
{
    // A line result of 0 belongs here too: it counts as an error and is not taken for the end of
    // the image.
    for (int code : {int(CMOD_NO_MEMORY), int(CMOD_IO_ERROR), int(CMOD_BAD_ARGUMENT), 0}) {
        SCOPED_TRACE(code);
        RecordingStatus status;
        const Bytes data(10, 0);
        ByteArrayInputStorage storage(data);
        RstEndPtr<TestRasterReader> r(new TestRasterReader(&storage, 5, code));
        ASSERT_TRUE(r->ensure_initiated());
        std::vector<unsigned char> line(6, 0xEE);
        int lines = 0;
        // Failing lines still return the full 6 bytes, so the return value alone does not show the
        // failure; only the recorded status does.
        while (r->read(line.data()) == 6) {
            EXPECT_EQ(line, std::vector<unsigned char>(6, lines < 5 ? lines : 0)) << "line " << lines;
            std::fill(line.begin(), line.end(), 0xEE);
            ++lines;
        }
        EXPECT_EQ(lines, 100);
        EXPECT_EQ(status.count(code, "RstReadTarvel::read()"), 95);
        EXPECT_EQ(status.observed.size(), 95u);
        // Guards against a code reported with its sign flipped. Zero is left out because it is its
        // own negative and has been reported.
        if (code != 0) {
            EXPECT_FALSE(status.has_code(-code));
        }
    }
}

// A reader over an upstream stage through its module face.
TEST(RstReadTarvel, ModuleOverTheUpstreamStage)
{
    RecordingStatus status;
    rsttest::VectorReader* up = rsttest::VectorReader::gray(4, 3);
    RstEndPtr<RstReadTarvel> r(new RstReadTarvel(up));
    // A pass-through module: the instance's lines, as they come.
    struct Pass : CmodModule {
        CmodModule* upstream;
    };
    auto* m = cmod_allocate<Pass>();
    m->status = 1;
    // The reader must exist first, since it supplies the module face of its upstream stage.
    m->upstream = r->instance();
    m->header = [](CmodModule* mm, void* out) {
        CmodModule* u = static_cast<Pass*>(mm)->upstream;
        return u->header(u, out);
    };
    m->line = [](CmodModule* mm, std::uint8_t* line) {
        CmodModule* u = static_cast<Pass*>(mm)->upstream;
        return u->line(u, line);
    };
    m->free = [](CmodModule* mm) {
        // The upstream pointer is fetched before the release, because it is stored in the memory
        // being released.
        CmodModule* u = static_cast<Pass*>(mm)->upstream;
        u->free(u);
        cmod_release(mm);
        return 1;
    };
    r->set_module(m);
    EXPECT_EQ(r->row_bytes(), 4);
    unsigned char line[4];
    for (int y = 0; y < 3; ++y) {
        ASSERT_EQ(r->read(line), 4);
        // The expected value is row times 16 plus column, so column 1 of row 2 is 33.
        EXPECT_EQ(line[1], static_cast<unsigned char>(y * 16 + 1));
    }
    EXPECT_EQ(r->read(line), 0);
    r->reset();
    // The reader was handed a finished module and has no means of making another, so reset reports
    // -5. The creator variant tested last can rebuild its module.
    EXPECT_TRUE(status.has(-5, "RstReadTarvel::reset()"));
}

namespace {

// An encoder module that records the lines it is given; fails lines from fail_at on.
struct SinkModule : CmodModule {
    int lines, fail_at;
    std::int32_t header_status;
};

class TestPushWriter : public RstPushWriteTarvel {
public:
    TestPushWriter(OutputStorage* out, const RstHeader& h, int fail_at, std::int32_t header_status = 1)
        : RstPushWriteTarvel(out, h, 0), fail_at_(fail_at), header_status_(header_status)
    {
    }
    // Valid only between a successful initiation and end(), while the writer holds its module.
    SinkModule* sink() const { return static_cast<SinkModule*>(module_); }

protected:
    CmodModule* create_module(MondrelStream*) override
    {
        auto* m = cmod_allocate<SinkModule>();
        m->status = 1;
        m->fail_at = fail_at_;
        m->header_status = header_status_;
        m->header = [](CmodModule* mm, void*) { return static_cast<SinkModule*>(mm)->header_status; };
        m->line = [](CmodModule* mm, std::uint8_t*) {
            auto* s = static_cast<SinkModule*>(mm);
            // The count goes up for refused lines too. With fail_at 1 the first call compares 0
            // and succeeds, and the second compares 1 and gives -11.
            return s->lines++ >= s->fail_at ? -11 : 1;
        };
        m->free = [](CmodModule* mm) {
            cmod_release(mm);
            return 1;
        };
        return m;
    }
    // Passing null is fine only because this module's header callback ignores its argument.
    std::int32_t put_header(CmodModule* m) override { return m->header(m, nullptr); }

private:
    int fail_at_;
    std::int32_t header_status_;
};

} // namespace

TEST(RstPushWriteTarvel, SurplusAndFailedLinesAreRefused)
{
    RecordingStatus status;
    MemoryOutputStorage out;
    auto* w = new TestPushWriter(&out, rsttest::gray_header(5, 3), 100);
    ASSERT_TRUE(w->ensure_initiated());
    const unsigned char line[5] = {};
    for (int y = 0; y < 3; ++y)
        EXPECT_EQ(w->write(line), 5);
    // The header declares 3 lines, and the writer itself refuses a fourth. The module would have
    // accepted it, since its limit is 100.
    EXPECT_EQ(w->write(line), 0);
    // The module has to be inspected before end(), after which the writer is not used again.
    EXPECT_EQ(w->sink()->lines, 3); // the surplus line never reached the module
    w->end();

    auto* f = new TestPushWriter(&out, rsttest::gray_header(5, 3), 1);
    ASSERT_TRUE(f->ensure_initiated());
    EXPECT_EQ(f->write(line), 5);
    EXPECT_EQ(f->write(line), 0);
    EXPECT_TRUE(status.has(-11, "RstPushWriteTarvel::write()"));
    f->end();

    auto* h = new TestPushWriter(&out, rsttest::gray_header(5, 3), 1, -2);
    EXPECT_FALSE(h->ensure_initiated());
    EXPECT_TRUE(status.has(-2, "RstPushWriteTarvel::initiate()"));
    // A writer whose initiation failed still has to be ended.
    h->end();
}

TEST(RstReadTarvelCreator, BuildsTheModuleOverTheUpstream)
{
    RecordingStatus status;
    using Creator = CmodModule* (*)(CmodModule*, const int&);
    // The creator takes over the upstream module. It either stores it in the new module, whose
    // free passes the call on, or frees it before returning an error module. An argument other
    // than 1 is used as the error status.
    const Creator pass = [](CmodModule* upstream, const int& args) -> CmodModule* {
        if (args != 1) {
            upstream->free(upstream);
            return cmod_error_new(args);
        }
        struct Pass : CmodModule {
            CmodModule* up;
        };
        auto* m = cmod_allocate<Pass>();
        m->status = 1;
        m->up = upstream;
        m->header = [](CmodModule* mm, void* out) {
            CmodModule* u = static_cast<Pass*>(mm)->up;
            return u->header(u, out);
        };
        m->line = [](CmodModule* mm, std::uint8_t* line) {
            CmodModule* u = static_cast<Pass*>(mm)->up;
            return u->line(u, line);
        };
        m->free = [](CmodModule* mm) {
            CmodModule* u = static_cast<Pass*>(mm)->up;
            u->free(u);
            cmod_release(mm);
            return 1;
        };
        return m;
    };
    using Reader = RstReadTarvelCreator<Creator, int>;
    // A module that fails is reported by the first read.
    RstEndPtr<Reader> failed(Reader::create(rsttest::VectorReader::gray(4, 2), pass, -2));
    // Creation gives a reader even though the module fails; the -2 surfaces only when a line is
    // asked for.
    ASSERT_TRUE(failed);
    unsigned char line[4];
    EXPECT_EQ(failed->read(line), 0);
    EXPECT_TRUE(status.has(-2, "RstReadTarvel::read()"));
    RstEndPtr<Reader> r(Reader::create(rsttest::VectorReader::gray(4, 2), pass, 1));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->read(line), 4);
    EXPECT_EQ(r->read(line), 4);
    EXPECT_EQ(r->read(line), 0);
    // reset builds the module again over the rewound upstream.
    r->reset();
    // Two lines and then 0 again show that the upstream restarted as well. Since the creator runs
    // once more on reset, it must not depend on state left from its first call.
    EXPECT_EQ(r->read(line), 4);
    EXPECT_EQ(r->read(line), 4);
    EXPECT_EQ(r->read(line), 0);
}
