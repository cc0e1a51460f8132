// Opening image-only PDF files of 100 pages, reading their page count and document information, and
// closing them: ours (pdf_open, pdf_get_info, pdf_close) beside poppler's C++ library (load, page count,
// the eight Info entries), on the same files in the same run. The files: img2pdf of JPEG pages, tiff2pdf
// of G4 pages, and both rewritten with object streams by qpdf. Before timing, both sides' page counts,
// titles and authors are checked equal. Ratio = our time / poppler's (below 1: we are faster). Needs ImageMagick, img2pdf, libtiff-tools and qpdf to make the files.
#include <benchmark/benchmark.h>

#include <poppler-document.h>
#include <poppler-global.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "ratio_report.h"
#include "scratch_dir.h"
#include "formats/pdf/PdfEngine.h"

namespace {

std::string g_dir;
const char* const kFiles[] = {"jpeg.pdf", "g4.pdf", "jpeg-os.pdf", "g4-os.pdf"};

void sh(const std::string& command)
{
    bench::run_in(g_dir, command);
}

void make_files()
{
    g_dir = bench::make_scratch_dir("/tmp/bench_pdf_XXXXXX");
    sh("convert -size 1700x2200 gradient:white-gray -quality 75 page.jpg");
    sh("convert -size 1700x2200 pattern:checkerboard -monochrome -compress Group4 page.tif");
    std::string jpgs, tifs;
    for (int i = 0; i < 100; ++i) {
        jpgs += " page.jpg";
        tifs += " page.tif";
    }
    sh("img2pdf --title 'Scanned document' --author Scanner -o jpeg.pdf" + jpgs);
    sh("tiffcp" + tifs + " pages.tif && tiff2pdf -t 'Scanned document' -a Scanner -o g4.pdf pages.tif");
    sh("qpdf --object-streams=generate jpeg.pdf jpeg-os.pdf && qpdf --object-streams=generate g4.pdf g4-os.pdf");
}

std::string path(int i) { return g_dir + "/" + kFiles[i]; }

void BM_ours(benchmark::State& state)
{
    const std::string p = path(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        if (pdf_open(p.c_str()) != 0) {
            state.SkipWithError("pdf_open");
            break;
        }
        PdfDocInfo info;
        const int rc = pdf_get_info(&info);
        benchmark::DoNotOptimize(info.page_count);
        benchmark::DoNotOptimize(info.title);
        pdf_close();
        if (rc != 0 || info.page_count != 100) {
            state.SkipWithError("pdf_get_info");
            break;
        }
    }
}

void BM_poppler(benchmark::State& state)
{
    const std::string p = path(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        std::unique_ptr<poppler::document> doc(poppler::document::load_from_file(p));
        if (!doc || doc->pages() != 100) {
            state.SkipWithError("load_from_file");
            break;
        }
        for (const char* key : {"Title", "Author", "Subject", "Keywords", "Creator", "Producer"})
            benchmark::DoNotOptimize(doc->info_key(key));
        benchmark::DoNotOptimize(doc->info_key("CreationDate"));
        benchmark::DoNotOptimize(doc->info_key("ModDate"));
    }
}

BENCHMARK(BM_ours)->DenseRange(0, 3)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_poppler)->DenseRange(0, 3)->Unit(benchmark::kMicrosecond);

void quiet(const std::string&, void*) {}

// A text string of the document's information as Latin-1: UTF-16BE (with its byte-order mark) or bytes.
std::string latin1(const char* s)
{
    if (!s)
        return {};
    std::string out;
    if (static_cast<unsigned char>(s[0]) == 0xFE && static_cast<unsigned char>(s[1]) == 0xFF) {
        for (const char* p = s + 2; p[0] != 0 || p[1] != 0; p += 2)
            out += p[1];
        return out;
    }
    return s;
}

std::string check(int i)
{
    if (pdf_open(path(i).c_str()) != 0)
        return "pdf_open failed";
    PdfDocInfo info{};
    const int rc = pdf_get_info(&info);
    const std::string ours = std::to_string(info.page_count) + " pages, \"" + latin1(info.title) + "\" by \"" +
                             latin1(info.author) + "\"";
    pdf_close();
    if (rc != 0)
        return "pdf_get_info failed";
    std::unique_ptr<poppler::document> doc(poppler::document::load_from_file(path(i)));
    if (!doc)
        return "poppler failed";
    const auto text = [&doc](const char* key) { return doc->info_key(key).to_latin1(); };
    const std::string theirs =
        std::to_string(doc->pages()) + " pages, \"" + text("Title") + "\" by \"" + text("Author") + "\"";
    return ours == theirs ? std::string() : ours + " (ours), " + theirs + " (poppler)";
}

} // namespace

int main(int argc, char** argv)
{
    bench::limit_simd();
    benchmark::Initialize(&argc, argv);
    poppler::set_debug_error_function(quiet, nullptr);
    make_files();
    const int status = bench::run_and_print_ratios({
        {"BM_ours/0", "BM_poppler/0", "open+info+close, img2pdf JPEG x100, ours/poppler", [] { return check(0); }},
        {"BM_ours/1", "BM_poppler/1", "open+info+close, tiff2pdf G4 x100, ours/poppler", [] { return check(1); }},
        {"BM_ours/2", "BM_poppler/2", "open+info+close, JPEG x100 object streams, ours/poppler",
         [] { return check(2); }},
        {"BM_ours/3", "BM_poppler/3", "open+info+close, G4 x100 object streams, ours/poppler", [] { return check(3); }},
    });
    bench::remove_scratch_dir(g_dir);
    benchmark::Shutdown();
    return status;
}
