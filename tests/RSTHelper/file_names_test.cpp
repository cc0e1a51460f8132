// File names in the platform's form: every export that takes one reads, writes, compares and removes the
// file the name maps to, whatever it does with it.
#include "rastgate_fixture.h"

#include <cstdlib>
#include <functional>
#include <sys/stat.h>
#include <utility>

using namespace rastgate_test;

namespace {

// Sets an environment variable for the test's time.
class Variable {
public:
    Variable(const char* name, const std::string& value) : name_(name)
    {
        const char* old = std::getenv(name);
        had_ = old != nullptr;
        saved_ = old ? old : "";
        setenv(name, value.c_str(), 1);
    }
    ~Variable()
    {
        if (had_)
            setenv(name_, saved_.c_str(), 1);
        else
            unsetenv(name_);
    }

private:
    const char* name_;
    std::string saved_;
    bool had_ = false;
};

// Drive Q is the test's folder q; the pages lie in q/pages, named through the drive and backslashes. Each
// call gets its names in that form and must find, make or refuse the files there: a call that opens a name
// as it is finds no page (result 172) or writes where the host does not look.
TEST_F(Rastgate, EveryCallMapsFileNamesAlike)
{
    SCAN_REQUIRE_TOOL("convert");
    ASSERT_EQ(::mkdir(dir.path("q").c_str(), 0777), 0);
    ASSERT_EQ(::mkdir(dir.path("q/pages").c_str(), 0777), 0);
    ASSERT_EQ(::mkdir(dir.path("q/out").c_str(), 0777), 0);
    ASSERT_EQ(::mkdir(dir.path("q/tmp").c_str(), 0777), 0);
    const Variable drive("SCAN_DRIVE_Q", dir.path("q"));
    const std::vector<std::string> resolution{"-density", "300", "-units", "PixelsPerInch"};
    std::vector<std::string> jpeg_options = resolution;
    jpeg_options.insert(jpeg_options.end(), {"-quality", "95"});
    convert_to(dir, pnm("P5", 40, 30, gray_at), "q/pages/g.tif", resolution);
    convert_to(dir, pnm("P6", 40, 30, rgb_at), "q/pages/c.jpg", jpeg_options);
    const char* tif = "q:\\pages\\g.tif";
    const char* jpg = "Q:\\pages\\c.jpg";

    struct Case {
        const char* what;
        std::function<int()> call;
        std::string made; // the file the call makes, under the test's folder, or empty
    };
    HGLOBAL block = nullptr;
    auto transfer = [](const char* from, const char* to, int format) {
        return [=] { return RSTHelperFileTransfer(no_progress, from, to, format); };
    };
    const Case cases[] = {
        {"description",
         [&] {
             RST_IMAGE_INFO info{};
             const int r = RSTHelperGetImageInfomation(tif, &info);
             return r != 0 ? r : info.width == 40 ? 0 : -1;
         },
         ""},
        {"bitmap", [&] { return RSTHelperNativeTransfer(no_progress, jpg, &block); }, ""},
        {"preview", [&] { return RSTHelperPreviewTransfer(no_progress, tif, &block, 10, 10); }, ""},
        {"memory transfer",
         [&] {
             HANDLE_MEM_XFER* handle = nullptr;
             const int r = RSTHelperMemoryInitialize(no_progress, jpg, &handle);
             if (handle)
                 RSTHelperMemoryTerminate(handle);
             return r;
         },
         ""},
        {"TIFF to BMP", transfer(tif, "q:\\out\\g.bmp", RSTHELPER_OUT_BMP), "q/out/g.bmp"},
        {"TIFF to JPEG", transfer(tif, "q:out\\g.jpg", RSTHELPER_OUT_JPEG), "q/out/g.jpg"},
        {"TIFF to TIFF, a copy", transfer(tif, "q:\\out\\g.tif", RSTHELPER_OUT_TIFF), "q/out/g.tif"},
        {"JPEG to BMP", transfer(jpg, "q:\\out\\c.bmp", RSTHELPER_OUT_BMP), "q/out/c.bmp"},
        {"JPEG to TIFF", transfer(jpg, "q:\\out\\c.tif", RSTHELPER_OUT_TIFF), "q/out/c.tif"},
        {"JPEG to JPEG, a copy", transfer(jpg, "q:\\out\\c.jpg", RSTHELPER_OUT_JPEG), "q/out/c.jpg"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.call(), 0);
        if (block)
            GlobalFree(std::exchange(block, nullptr));
        if (!c.made.empty()) {
            EXPECT_TRUE(exists(dir.path(c.made)));
        }
    }

    // The same file under two forms of its name is one file: refused, the page as it was.
    const Bytes page = scan_test::read_file(dir.path("q/pages/g.tif"));
    for (int format : {RSTHELPER_OUT_TIFF, RSTHELPER_OUT_BMP})
        EXPECT_EQ(RSTHelperFileTransfer(no_progress, tif, (dir.path("q") + "/pages/g.tif").c_str(), format), 174);
    EXPECT_EQ(scan_test::read_file(dir.path("q/pages/g.tif")), page);
    // A conversion the host stops removes its destination by the same name.
    EXPECT_EQ(RSTHelperFileTransfer([](int p) { return p >= 50 ? 7 : 0; }, tif, "q:\\out\\s.bmp", RSTHELPER_OUT_BMP), 7);
    EXPECT_FALSE(exists(dir.path("q/out/s.bmp")));

    // The correction of a page named by its drive without a folder, its temporary file in a folder named so
    // too: the page replaced in its own folder, no temporary file left.
    {
        const Variable temporary("TMPDIR", "q:\\tmp");
        scan_test::write_file(dir.path("q/c.jpg"), scan_test::read_file(dir.path("q/pages/c.jpg")));
        const CORRECT_SIZE_PARAM param{30, 20, -5, -5, -5, -5, 0};
        EXPECT_EQ(RSTHelperConvertImgForCorrectSize(no_progress, "q:c.jpg", &param), 0);
        RST_IMAGE_INFO info{};
        ASSERT_EQ(RSTHelperGetImageInfomation(dir.path("q/c.jpg").c_str(), &info), 0);
        EXPECT_EQ(info.width, 30);
        EXPECT_EQ(info.height, 20);
        EXPECT_EQ(entries(dir.path("q/tmp")), 0);
        EXPECT_EQ(entries(dir.path("q")), 4); // pages, out, tmp, c.jpg
    }
}

} // namespace
