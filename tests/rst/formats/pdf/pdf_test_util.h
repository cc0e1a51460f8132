// Helpers of the PDF engine tests: small PDF files written by the test in every cross-reference form, and
// running engine routines outside an entry point with their error code caught.
#pragma once

#include <cstdint>
#include <cstdio>
#include <sstream>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <zlib.h>

#include "core/FileStorage.h"
#include "core/RstHeader.h"
#include "core/RstRead.h"
#include "formats/RstReadRaster.h"
#include "formats/pdf/PdfEngine.h"
#include "formats/pdf/PdfLexer.h"
#include "support/oracle.h"

namespace pdftest {

// Every test program that reads PDF files runs the engine with its pool's debug mode on.
inline const bool kPoolDebug = (pdf_pool_debug(true), true);

// Runs a shell command in dir (the tools that make fixtures); its exit code, a failure when not 0.
inline int sh(const std::string& dir, const std::string& command)
{
    const scan_test::ToolResult r = scan_test::run_tool({"sh", "-c", "cd '" + dir + "' && " + command});
    EXPECT_EQ(r.exit_code, 0) << command << "\n" << r.err;
    return r.exit_code;
}

// 0 when f returns normally, else the code it raised.
template <class F>
int trapped(F&& f)
{
    try {
        f();
        return 0;
    } catch (const PdfTrap& t) {
        return t.code;
    }
}

// Object n (generation 0) resolved; raises as pdf_resolve does.
inline PdfObject* resolve_number(int n)
{
    PdfRefPair pair{n, 0};
    PdfObject ref{};
    ref.kind = PDF_REF;
    ref.v.ref = &pair;
    return pdf_resolve(&ref);
}

inline std::string deflate(const std::string& data)
{
    uLongf n = compressBound(static_cast<uLong>(data.size()));
    std::string out(n, '\0');
    compress(reinterpret_cast<Bytef*>(out.data()), &n, reinterpret_cast<const Bytef*>(data.data()),
             static_cast<uLong>(data.size()));
    out.resize(n);
    return out;
}

// A PDF file built object by object. Sections: classic tables, xref streams, hybrid, incremental updates.
class PdfWriter {
public:
    explicit PdfWriter(const std::string& header = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n") : out(header) {}

    void obj(int n, const std::string& body)
    {
        offsets[n] = static_cast<std::int64_t>(out.size());
        pending.push_back(n);
        out += std::to_string(n) + " 0 obj\n" + body + "\nendobj\n";
    }
    // A stream object; `dict` holds the entries besides Length.
    void stream(int n, const std::string& dict, const std::string& data)
    {
        obj(n, "<< /Length " + std::to_string(data.size()) + " " + dict + " >>\nstream\n" + data + "\nendstream");
    }
    // The usual small document: catalog 1, pages 2, `pages` leaf pages from object 3 on, Info 99 when info
    // is not empty.
    void simple_document(int pages = 1, const std::string& info = "")
    {
        obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
        std::string kids;
        for (int i = 0; i < pages; ++i)
            kids += std::to_string(3 + i) + " 0 R ";
        obj(2, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) +
                   " /MediaBox [0 0 612 792] >>");
        for (int i = 0; i < pages; ++i)
            obj(3 + i, "<< /Type /Page /Parent 2 0 R /Resources << >> >>");
        if (!info.empty())
            obj(99, info);
    }

    // A classic section over the objects written since the last section (one subsection per run of
    // numbers, object 0 free in the first), then the trailer and the end of the file.
    void classic(const std::string& trailer, bool first_section = true)
    {
        const std::int64_t at = static_cast<std::int64_t>(out.size());
        out += "xref\n";
        std::map<int, std::int64_t> entries;
        for (int n : pending)
            entries[n] = offsets[n];
        if (first_section)
            entries[0] = -1;
        auto it = entries.begin();
        while (it != entries.end()) {
            auto end = it;
            int next = it->first;
            while (end != entries.end() && end->first == next) {
                ++end;
                ++next;
            }
            out += std::to_string(it->first) + " " + std::to_string(next - it->first) + "\n";
            for (; it != end; ++it)
                out += it->second < 0 ? "0000000000 65535 f \n" : pad10(it->second) + " 00000 n \n";
        }
        pending.clear();
        out += "trailer\n<< " + trailer + " >>\nstartxref\n" + std::to_string(at) + "\n%%EOF\n";
        last_xref = at;
    }

    // An xref stream object `n` over the objects written since the last section, plus `extra` entries
    // (number -> {type, field1, field2}); W [1 4 2]; flate-compressed when asked.
    std::int64_t xref_stream(int n, const std::string& dict,
                             std::map<int, std::vector<std::int64_t>> extra = {}, bool flate = true,
                             bool finish = true)
    {
        std::map<int, std::vector<std::int64_t>> entries = extra;
        for (int k : pending)
            entries[k] = {1, offsets[k], 0};
        pending.clear();
        const std::int64_t at = static_cast<std::int64_t>(out.size());
        entries[n] = {1, at, 0};
        std::string index, data;
        auto it = entries.begin();
        while (it != entries.end()) {
            int next = it->first;
            const int first = next;
            for (; it != entries.end() && it->first == next; ++it, ++next) {
                const auto& e = it->second;
                data += static_cast<char>(e[0]);
                for (int b = 3; b >= 0; --b)
                    data += static_cast<char>((e[1] >> (8 * b)) & 0xFF);
                for (int b = 1; b >= 0; --b)
                    data += static_cast<char>((e[2] >> (8 * b)) & 0xFF);
            }
            index += std::to_string(first) + " " + std::to_string(next - first) + " ";
        }
        const int size = entries.rbegin()->first + 1;
        std::string d = "/Type /XRef /Size " + std::to_string(size) + " /Index [" + index + "] /W [1 4 2] " + dict;
        if (flate) {
            data = deflate(data);
            d += " /Filter /FlateDecode";
        }
        offsets[n] = at;
        out += std::to_string(n) + " 0 obj\n<< /Length " + std::to_string(data.size()) + " " + d +
               " >>\nstream\n" + data + "\nendstream\nendobj\n";
        if (finish)
            out += "startxref\n" + std::to_string(at) + "\n%%EOF\n";
        last_xref = at;
        return at;
    }

    static std::string pad10(std::int64_t v)
    {
        std::string s = std::to_string(v);
        return std::string(10 - s.size(), '0') + s;
    }

    std::string out;
    std::map<int, std::int64_t> offsets;
    std::vector<int> pending;
    std::int64_t last_xref = -1;
};

// Writes bytes to a file in dir and returns its path.
inline std::string write_pdf(const scan_test::TempDir& dir, const std::string& name, const std::string& bytes)
{
    const std::string path = dir.path(name);
    scan_test::write_file(path, bytes);
    return path;
}

} // namespace pdftest

namespace pdftest {

// The engine opened over a file holding `bytes`, closed on destruction; `source` reads the whole file.
class OpenEngine {
public:
    explicit OpenEngine(const std::string& bytes)
    {
        path_ = write_pdf(dir_, "in.pdf", bytes);
        rc = pdf_open(path_.c_str());
        if (rc == 0)
            trapped([&] { source = pdf_source_open(0, -1); });
    }
    ~OpenEngine() { pdf_close(); }
    OpenEngine(const OpenEngine&) = delete;
    OpenEngine& operator=(const OpenEngine&) = delete;

    int rc = -1;
    PdfSource* source = nullptr;

private:
    scan_test::TempDir dir_;
    std::string path_;
};

} // namespace pdftest

namespace pdftest {

// In-use entries as qpdf --show-xref lists them.
inline std::map<int, std::string> qpdf_xref(const std::string& path)
{
    std::map<int, std::string> m;
    const scan_test::ToolResult r = scan_test::run_tool({"qpdf", "--show-xref", path});
    std::istringstream in(r.out);
    std::string line;
    while (std::getline(in, line)) {
        int n = 0, gen = 0;
        long long a = 0, b = 0;
        if (std::sscanf(line.c_str(), "%d/%d: uncompressed; offset = %lld", &n, &gen, &a) == 3)
            m[n] = "u " + std::to_string(a);
        else if (std::sscanf(line.c_str(), "%d/%d: compressed; stream = %lld, index = %lld", &n, &gen, &a, &b) == 4)
            m[n] = "c " + std::to_string(a) + " " + std::to_string(b);
    }
    return m;
}

inline std::string pdfinfo_field(const std::string& out, const std::string& key)
{
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(key + ":", 0) == 0) {
            std::size_t p = key.size() + 1;
            while (p < line.size() && line[p] == ' ')
                ++p;
            return line.substr(p);
        }
    return "";
}

} // namespace pdftest

namespace pdftest {

// A page read through the reader dispatch: its header and its rows as read (row_bytes each); no reader
// leaves `read` false.
struct PageRows {
    bool read = false;
    RstHeader header;
    std::string rows;
};

inline PageRows read_page(const std::string& path, unsigned page = 1)
{
    PageRows out;
    FileInputStorage file(path);
    RstEndPtr<RstRead> reader(RstReadRaster::create(&file, page));
    if (!reader)
        return out;
    out.read = true;
    out.header = RstHeader(*reader);
    std::vector<unsigned char> line(static_cast<std::size_t>(out.header.row_bytes()) + 16);
    for (int y = 0; y < out.header.height && reader->read(line.data()) > 0; ++y)
        out.rows.append(reinterpret_cast<char*>(line.data()), static_cast<std::size_t>(out.header.row_bytes()));
    return out;
}

} // namespace pdftest
