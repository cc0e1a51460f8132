// Fuzz target of the PDF stream filters: the input's first line holds the stream dictionary's entries
// besides Length (a Filter name and DecodeParms, say /Filter /FlateDecode /DecodeParms << /Predictor 12 >>),
// the rest is the stream's data. The stream is opened and read to its end (at most 4 MiB).
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "formats/pdf/PdfEngine.h"
#include "formats/pdf/PdfLexer.h"

namespace {

std::string input_path(const std::string& bytes)
{
    static const int fd = memfd_create("pdf_filters", 0);
    if (fd < 0 || ftruncate(fd, 0) != 0 ||
        (!bytes.empty() && pwrite(fd, bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size())))
        __builtin_trap();
    return "/proc/self/fd/" + std::to_string(fd);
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
    const std::string in(reinterpret_cast<const char*>(data), size);
    const std::size_t eol = in.find('\n');
    const std::string dict = in.substr(0, eol == std::string::npos ? in.size() : eol);
    const std::string body = eol == std::string::npos ? std::string() : in.substr(eol + 1);
    const std::string file = "<< /Length " + std::to_string(body.size()) + " " + dict + " >>\nstream\n" + body;
    if (pdf_open(input_path(file).c_str()) != 0)
        __builtin_trap();
    try {
        PdfSource* src = pdf_source_open(0, -1);
        PdfObject* o = pdf_parse_object(src);
        if (o->kind == PDF_STREAM) {
            unsigned char buf[4096];
            for (int total = 0, k; total < (4 << 20) && (k = pdf_source_read(o->source, buf, sizeof buf)) > 0;) {
                if (k > static_cast<int>(sizeof buf))
                    __builtin_trap();
                total += k;
            }
            pdf_source_close(o->source);
        }
    } catch (const PdfTrap& t) {
        if (t.code <= 0)
            __builtin_trap();
    }
    pdf_close();
    return 0;
}
