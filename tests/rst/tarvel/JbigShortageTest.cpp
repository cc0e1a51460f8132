// The JBIG reader when its memory runs out at the C level: the allocations of the calling thread fail
// through this program's allocation functions.
#include "rst/support/pipeline_util.h"
#include "support/alloc_hooks.h"

#include "codec/RstJBIGOption.h"
#include "core/ByteArrayStorage.h"
#include "core/MemoryStorage.h"
#include "core/RstStatus.h"
#include "tarvel/RstJBIG.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using Bytes = std::vector<unsigned char>;

namespace {

// Records the errors reported instead of unwinding, and allocates nothing while it does.
class QuietObserver : public RstObserver {
public:
    int notify(const void*, const int& code, const char*) override
    {
        if (errors++ == 0)
            first = code;
        return code;
    }
    int errors = 0;
    int first = RST_OK;
};

} // namespace

// A JBIG colour page whose plane store cannot grow for its lines: the reader reports the failure as the
// error it is, never blank lines under success.
TEST(RstReadJBIGT43, APlaneStoreThatCannotGrowIsAnError)
{
    // Three bit planes of 300 lines in one stripe (rows of whole bytes): the store of the planes grows past
    // its first 256 lines.
    const int width = 40, height = 300;
    const RstHeader h = rsttest::raster_header(width, height, 1, 3, rst_color_type_rgb());
    const std::size_t row = std::size_t(h.line_bytes());
    Bytes src(row * height);
    for (std::size_t i = 0; i < src.size(); ++i)
        src[i] = static_cast<unsigned char>(i * 37 / 5);
    MemoryOutputStorage out;
    const RstEncodeJBIGT43Option option(128, 0, 300, 0);
    RstPushWrite* w = RstPushWriteT43::create(&out, h, &option);
    ASSERT_NE(w, nullptr);
    for (int y = 0; y < height; ++y)
        ASSERT_GT(w->write(src.data() + y * row), 0);
    w->end();
    std::unique_ptr<InputStorage> written(out.create_input_storage());
    Bytes code(std::size_t(written->size()));
    written->read(code.data(), int(code.size()));

    QuietObserver observer;
    RstObserver* saved = RstStatusHolder::instance()->set_observer(&observer);
    Bytes got(src.size());
    bool made = false;
    // Reads the page with allocation n failing (-1: none); the errors it reported.
    auto read = [&](long n) {
        observer = QuietObserver();
        made = false;
        std::fill(got.begin(), got.end(), 0xEE);
        ByteArrayInputStorage in(code.data(), int(code.size()));
        if (n >= 0)
            alloc_hooks::fail_from(n, false);
        if (RstRead* r = RstReadJBIGT43::create(&in)) {
            made = true;
            for (int y = 0; y < height; ++y)
                r->read(got.data() + y * row);
            r->end();
        }
        alloc_hooks::stop_failing();
        return observer.errors;
    };
    const long before = alloc_hooks::taken();
    ASSERT_EQ(read(-1), 0);
    ASSERT_EQ(got, src);
    const long count = alloc_hooks::taken() - before;
    for (long n = 0; n < count; ++n) {
        const int errors = read(n);
        EXPECT_TRUE(errors > 0 || got == src) << "other lines without an error after allocation " << n;
        // A stream whose header could not be read is refused as not this format; past that, memory that
        // runs out is the error it is.
        if (errors > 0) {
            EXPECT_TRUE(observer.first == RST_NO_MEMORY || (!made && observer.first == RST_NOT_THIS_FORMAT))
                << observer.first << " at " << n;
        }
    }
    RstStatusHolder::instance()->set_observer(saved);
}
