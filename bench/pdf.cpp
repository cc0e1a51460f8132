// Taking the images out of a 100-page scanned document: ours beside poppler's `pdfimages -all`, on the
// same file in the same run, both writing into the same tmpfs folder. The document mixes A4 300 dpi pages
// of img2pdf (colour JPEG) and tiff2pdf (G4), interleaved by qpdf. Ours works as the PDF readers use the
// engine: per page, under the engine mutex, open the file, read its structure, render the page into its
// object list and close; then each image's data range is copied into a file of its own (.jpg for JPEG,
// .ccitt for CCITT), as pdfimages -all names them. Before the timings the two sets of files are compared
// byte for byte (the program fails when they differ); pdfimages' processor time is its process's. After
// the timings our peak resident memory is reported for the 100-page document and for a 200-page one.
// BM_engine shows the engine's share alone on 100 and 200 pages: with the structure kept from one opening
// of the file to the next, a page costs about the same whatever the document's length.
// Ratio = our time / pdfimages' (below 1: we are faster). Needs ImageMagick, img2pdf, libtiff-tools, qpdf
// and poppler-utils.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "formats/RstReadPDF.h"
#include "formats/pdf/PdfEngine.h"
#include "ratio_report.h"
#include "scratch_dir.h"

namespace {

std::string g_dir; // on tmpfs

void sh(const std::string& command)
{
    bench::run_in(g_dir, command);
}

// A4 at 300 dpi: 2480 x 3508. Four colour photographs-like pages for JPEG and four text-like bilevel pages
// for G4, each used in turn.
void make_files()
{
    g_dir = bench::make_scratch_dir("/dev/shm/bench_pdf_XXXXXX");
    std::string jpgs, tifs;
    for (int v = 0; v < 4; ++v) {
        const std::string n = std::to_string(v);
        sh("convert -size 620x877 -seed " + n + " plasma:white-tan -resize 2480x3508! -attenuate 0.2 +noise Gaussian "
           "-density 300 -quality 75 p" + n + ".jpg");
        sh("convert -size 2480x3508 xc:white -seed " + n + " +noise Random -blur 0x3 -colorspace Gray "
           "-threshold 47% -density 300 -compress Group4 p" + n + ".tif");
    }
    for (int i = 0; i < 50; ++i) {
        jpgs += " p" + std::to_string(i % 4) + ".jpg";
        tifs += " p" + std::to_string(i % 4) + ".tif";
    }
    sh("img2pdf -o jpeg.pdf" + jpgs);
    sh("tiffcp" + tifs + " pages.tif && tiff2pdf -o g4.pdf pages.tif");
    sh("qpdf --collate --empty --pages jpeg.pdf g4.pdf -- doc100.pdf");
    sh("qpdf --empty --pages doc100.pdf doc100.pdf -- doc200.pdf");
    sh("mkdir ours theirs && rm -f p?.jpg p?.tif pages.tif jpeg.pdf g4.pdf");
}

std::uint32_t word(PdfImtNode* n, int offset) { return pdf_imt_word(n, offset); }

// Copies [offset, offset + length) of the file `in` into a new file at path.
bool copy_range(int in, std::int64_t offset, std::int64_t length, const std::string& path, std::vector<char>& buf)
{
    const int out = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out < 0)
        return false;
    bool ok = true;
    while (ok && length > 0) {
        const std::size_t want = length < static_cast<std::int64_t>(buf.size()) ? static_cast<std::size_t>(length) : buf.size();
        const ssize_t got = pread(in, buf.data(), want, offset);
        ok = got > 0 && write(out, buf.data(), static_cast<std::size_t>(got)) == got;
        offset += got;
        length -= got;
    }
    return close(out) == 0 && ok;
}

// The images of every page of the document into files prefix-NNN.jpg / .ccitt; the number of images, or
// -1 on a failure.
int extract_ours(const std::string& pdf, const std::string& prefix)
{
    const int in = open(pdf.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return -1;
    std::vector<char> buf(1 << 20);
    struct Range {
        std::int64_t offset, length;
        bool jpeg;
    };
    std::vector<Range> ranges;
    int images = 0;
    for (int page = 1, pages = 1; page <= pages; ++page) {
        ranges.clear();
        pdf_engine_mutex.lock();
        PdfDocInfo info{};
        PdfImtNode* list = nullptr;
        int rc = pdf_open(pdf.c_str());
        if (rc == 0)
            rc = pdf_get_info(&info);
        if (rc == 0)
            rc = pdf_get_page(page, &list);
        if (rc == 0) {
            pages = info.page_count;
            for (PdfImtNode* n = list->next; n && word(n, 0) != PDF_IMT_END; n = n->next) {
                const std::uint32_t compression = word(n, 32);
                if (compression != 32 && compression != 16 && compression != 17 && compression != 999)
                    continue;
                ranges.push_back({word(n, 68), word(n, 64), compression == 32});
            }
        }
        pdf_close();
        pdf_engine_mutex.unlock();
        if (rc != 0) {
            close(in);
            return -1;
        }
        for (const Range& r : ranges) {
            char name[32];
            std::snprintf(name, sizeof name, "-%03d.%s", images++, r.jpeg ? "jpg" : "ccitt");
            if (!copy_range(in, r.offset, r.length, prefix + name, buf)) {
                close(in);
                return -1;
            }
        }
    }
    close(in);
    return images;
}

void BM_ours(benchmark::State& state)
{
    const std::string pdf = g_dir + "/doc100.pdf", prefix = g_dir + "/ours/img";
    for (auto _ : state)
        if (extract_ours(pdf, prefix) != 100) {
            state.SkipWithError("extraction failed");
            break;
        }
}

void BM_pdfimages(benchmark::State& state)
{
    const std::string command = "pdfimages -all '" + g_dir + "/doc100.pdf' '" + g_dir + "/theirs/img'";
    const bench::ChildCpu child;
    for (auto _ : state)
        if (std::system(command.c_str()) != 0) {
            state.SkipWithError("pdfimages failed");
            break;
        }
    child.report(state);
}

// The engine's share alone: per page open, structure, object list, close; and the structure alone per
// page (open, info, close), on the 100- and 200-page documents.
void BM_engine(benchmark::State& state)
{
    const std::string pdf = g_dir + (state.range(0) == 100 ? "/doc100.pdf" : "/doc200.pdf");
    const bool render = state.range(1) != 0;
    for (auto _ : state)
        for (int page = 1; page <= state.range(0); ++page) {
            PdfDocInfo info{};
            PdfImtNode* list = nullptr;
            int rc = pdf_open(pdf.c_str());
            if (rc == 0)
                rc = pdf_get_info(&info);
            if (rc == 0 && render)
                rc = pdf_get_page(page, &list);
            pdf_close();
            if (rc != 0)
                state.SkipWithError("engine failed");
        }
}
BENCHMARK(BM_engine)->Args({100, 1})->Args({200, 1})->Args({100, 0})->Unit(benchmark::kMillisecond);

BENCHMARK(BM_ours)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_pdfimages)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

// Both outputs made once and compared image by image.
std::string compare_outputs()
{
    if (extract_ours(g_dir + "/doc100.pdf", g_dir + "/ours/img") != 100)
        return "our extraction failed";
    sh("pdfimages -all doc100.pdf theirs/img");
    int same = 0;
    for (int i = 0; i < 100; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "/img-%03d.jpg", i);
        if (access((g_dir + "/theirs" + name).c_str(), F_OK) != 0)
            std::snprintf(name, sizeof name, "/img-%03d.ccitt", i);
        const auto ours = bench::file_bytes(g_dir + "/ours" + name), theirs = bench::file_bytes(g_dir + "/theirs" + name);
        if (ours.empty() || ours != theirs)
            return std::string(name + 1) + " differs: " + std::to_string(ours.size()) + " bytes (ours), " +
                   std::to_string(theirs.size()) + " (pdfimages)";
        ++same;
    }
    return same == 100 ? std::string() : "images missing";
}

// A "Vm...:" line of this process's status in KiB, or -1.
long status_kib(const char* key)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::size_t n = std::strlen(key);
    while (std::getline(status, line))
        if (line.compare(0, n, key) == 0 && line.size() > n && line[n] == ':')
            return std::atol(line.c_str() + n + 1);
    return -1;
}

// The resident high-water mark in KiB of running fn (the mark reset first).
template <class Fn>
long peak_kib(Fn fn)
{
    {
        std::ofstream reset("/proc/self/clear_refs");
        reset << "5";
    }
    fn();
    return status_kib("VmHWM");
}

void report_memory()
{
    const long base = status_kib("VmRSS");
    int n100 = 0, n200 = 0;
    const long p100 = peak_kib([&] { n100 = extract_ours(g_dir + "/doc100.pdf", g_dir + "/ours/m"); });
    const long p200 = peak_kib([&] { n200 = extract_ours(g_dir + "/doc200.pdf", g_dir + "/ours/m"); });
    std::printf("peak RSS of ours: 100 pages (%d images) %ld KiB, 200 pages (%d images) %ld KiB; "
                "resident before %ld KiB; growth 100 -> 200 pages %ld KiB\n",
                n100, p100, n200, p200, base, p200 - p100);
}

} // namespace

int main(int argc, char** argv)
{
    bench::limit_simd();
    benchmark::Initialize(&argc, argv);
    make_files();
    const int status = bench::run_and_print_ratios({{"BM_ours/real_time", "BM_pdfimages/real_time",
                                                     "images of 100 A4 pages to files, ours/pdfimages -all",
                                                     compare_outputs}});
    report_memory();
    bench::remove_scratch_dir(g_dir);
    benchmark::Shutdown();
    return status;
}
