// Fuzz target of the PDF engine's document reading: the input is a whole file. It is opened, its
// structure and Info read, then every object of the cross-reference table (the first 2,000) resolved and
// every stream read (up to 1 MiB each), and every page rendered into its object list. Then the raster
// library's PDF readers take the same file: the page headers of the first pages and the composed first
// page, read briefly. Any outcome is fine but a crash, a hang or a bad memory access.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/FileStorage.h"
#include "formats/RstReadPDF.h"
#include "formats/pdf/PdfDocument.h"
#include "formats/pdf/PdfEngine.h"
#include "formats/pdf/PdfLexer.h"
#include "rle_line_check.h"

namespace {

// The input as a file the engine can open by path.
std::string input_path(const std::uint8_t* data, std::size_t size)
{
    static const int fd = memfd_create("pdf_document", 0);
    if (fd < 0 || ftruncate(fd, 0) != 0 || (size > 0 && pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)))
        __builtin_trap();
    return "/proc/self/fd/" + std::to_string(fd);
}

void read_objects()
{
    for (int n = 0; n < 2000; ++n) {
        const PdfXrefEntry* e = pdf_xref_lookup(n);
        if (!e)
            continue;
        try {
            pdf_scope_push();
            PdfRefPair pair{n, 0};
            PdfObject ref{};
            ref.kind = PDF_REF;
            ref.v.ref = &pair;
            PdfObject* o = pdf_resolve(&ref);
            if (o->kind == PDF_STREAM) {
                unsigned char buf[4096];
                for (int total = 0, k; total < (1 << 20) && (k = pdf_source_read(o->source, buf, sizeof buf)) > 0;)
                    total += k;
                pdf_source_close(o->source);
            }
            pdf_scope_pop();
        } catch (const PdfTrap&) {
            pdf_scope_pop();
        }
    }
}

} // namespace

// The engine's pool poisons what it releases, so that memory used after its scope is gone shows.
extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    pdf_pool_debug(true);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string path = input_path(data, size);
    if (pdf_open(path.c_str()) != 0)
        __builtin_trap(); // the file exists
    PdfDocInfo info;
    if (pdf_get_info(&info) == 0) {
        if (info.page_count < 0)
            __builtin_trap();
        read_objects();
        // Every page rendered into its object list (at most a few hundred, to bound one run).
        for (int page = 1; page <= info.page_count && page <= 256; ++page) {
            PdfImtNode* list = nullptr;
            if (pdf_get_page(page, &list) == 0 && !list)
                __builtin_trap();
            if (pdf_errors_suppressed())
                __builtin_trap();
        }
    }
    pdf_close();

    // The readers as the probe and the dispatch use them (reports return to the target).
    fuzz::quiet_status();
    FileInputStorage file;
    if (!file.open(path))
        __builtin_trap();
    if (RstReadPDFHeader* h = RstReadPDF::private_header(&file, 1)) {
        if (h->status() == 1 && !h->doc_info())
            __builtin_trap();
        int pages = 1;
        for (RstReadPDFHeader* p = h; p && pages < 8; ++pages)
            p = p->next();
        h->release();
    }
    file.rewind();
    fuzz::read_and_end(RstReadPDF::create(&file, 1), 256);
    return 0;
}
