// Document structure: every cross-reference form, updates, page trees, document information, damaged and
// hostile files; and files written by img2pdf, tiff2pdf and qpdf read as pdfinfo and qpdf read them.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <sstream>

#include "formats/pdf/PdfDocument.h"
#include "formats/pdf/PdfEngine.h"
#include "formats/pdf/PdfLexer.h"
#include "rst/formats/pdf/pdf_test_util.h"

using pdftest::PdfWriter;
using pdftest::trapped;

namespace {

// Both codes start at -1, so a file that was never read cannot pass for a result of 0. When
// reading fails, pages and version stay 0 and the maps stay empty. The texts are copied into
// strings, so a Doc can be compared after the document is closed.
struct Doc {
    int open_rc = -1;
    int rc = -1;
    int pages = 0;
    int version = 0;
    std::map<std::string, std::string> info; // the entries present
    // object number -> "u offset" or "c stream index", for in-use entries
    std::map<int, std::string> xref;
};

// Opens the file, reads the document and what the checks need, closes it.
Doc read_doc(const std::string& path, const std::function<void()>& extra = {})
{
    Doc d;
    d.open_rc = pdf_open(path.c_str());
    if (d.open_rc != 0)
        return d;
    PdfDocInfo info{};
    d.rc = pdf_get_info(&info);
    // A nonzero code skips the collection and the extra callback but still reaches pdf_close, so a
    // failing document does not stay open for the next test.
    if (d.rc == 0) {
        d.pages = info.page_count;
        d.version = info.version;
        const std::pair<const char*, const char*> entries[] = {
            {"Title", info.title},       {"Author", info.author},     {"Subject", info.subject},
            {"Keywords", info.keywords}, {"Creator", info.creator},   {"Producer", info.producer},
            {"CreationDate", info.creation_date}, {"ModDate", info.mod_date}};
        // A null pointer stands for an absent entry and gets no key. Tests can thus tell an absent
        // entry (count 0) from an empty text.
        for (const auto& [k, v] : entries)
            if (v)
                d.info[k] = v;
        for (int n = 1; n < PDF_MAX_OBJECTS; ++n) {
            const PdfXrefEntry* e = pdf_xref_lookup(n);
            // A null lookup is a gap in the numbering, not the end: the small test documents go
            // from a few low numbers straight to 99. Past 100000 the first gap ends the scan,
            // which saves walking on to PDF_MAX_OBJECTS.
            if (!e) {
                if (n > 100000)
                    break;
                continue;
            }
            // Entries of other types, such as free ones, are left out. An object at index 1 of
            // object stream 60 becomes "c 60 1", the form that is compared with qpdf_xref.
            if (e->type == 'n')
                d.xref[n] = "u " + std::to_string(e->field1);
            else if (e->type == 'i')
                d.xref[n] = "c " + std::to_string(e->field1) + " " + std::to_string(e->field2);
        }
        // The callback runs while the document is still open, so it can resolve objects, fetch
        // pages or count pool blocks. Anything it wants to keep must be copied out before it
        // returns.
        if (extra)
            extra();
    }
    pdf_close();
    return d;
}

// The directory object lives until read_doc has returned, so the file is there for the whole time
// it is open.
Doc read_bytes(const std::string& bytes, const std::function<void()>& extra = {})
{
    scan_test::TempDir dir;
    return read_doc(pdftest::write_pdf(dir, "doc.pdf", bytes), extra);
}

// The object `n` resolved, written as the lexer test writes it (integers and names only here).
std::string resolved_title(int n)
{
    std::string out;
    // Gives the string under /T, "?" if that entry is missing or not a string, and "error N" if
    // code N was raised. It needs an open document, so tests call it from the extra callback.
    const int code = trapped([&] {
        PdfObject* o = pdftest::resolve_number(n);
        PdfObject* t = pdf_dict_get(o, "T");
        out = t && t->kind == PDF_STRING ? t->v.s : "?";
    });
    return code ? "error " + std::to_string(code) : out;
}

// Page count, version, ASCII Info texts and in-use entries against pdfinfo and qpdf; the file passes
// qpdf --check.
void check_against_tools(const std::string& path, const std::string& what)
{
    const Doc d = read_doc(path);
    // A failed ASSERT leaves just this helper, not the test that called it, so the caller's loop
    // still goes on to the next form.
    ASSERT_EQ(d.open_rc, 0) << what;
    ASSERT_EQ(d.rc, 0) << what;
    const scan_test::ToolResult check = scan_test::run_tool({"qpdf", "--check", path});
    EXPECT_EQ(check.exit_code, 0) << what << check.out << check.err;
    // The maps are compared whole: an object that is missing, surplus or at another offset or
    // index fails here, even if the page count is right.
    EXPECT_EQ(d.xref, pdftest::qpdf_xref(path)) << what;
    const scan_test::ToolResult info = scan_test::run_tool({"pdfinfo", path});
    ASSERT_EQ(info.exit_code, 0) << what << info.err;
    EXPECT_EQ(std::to_string(d.pages), pdftest::pdfinfo_field(info.out, "Pages")) << what;
    // The version is held as ten times its value: 14 gives 14 / 10 = 1 and 14 % 10 = 4, hence
    // "1.4".
    EXPECT_EQ(std::to_string(d.version / 10) + "." + std::to_string(d.version % 10),
              pdftest::pdfinfo_field(info.out, "PDF version"))
        << what;
    for (const char* key : {"Title", "Author", "Subject", "Keywords", "Creator", "Producer"}) {
        const auto it = d.info.find(key);
        // An absent entry is compared as empty text, so it agrees only where pdfinfo_field gives
        // an empty string too.
        const std::string ours = it == d.info.end() ? "" : it->second;
        EXPECT_EQ(ours, pdftest::pdfinfo_field(info.out, key)) << what << " " << key;
    }
}

const std::string kInfo = "<< /Title (A title) /Author (Someone) /Producer (pdf test writer) >>";

// The same three-page document in every cross-reference form.
std::map<std::string, std::string> forms()
{
    // The keys double as the failure messages of the tests that loop over the forms. A form added
    // here is picked up by both of those tests, so it must have three pages and the entries of
    // kInfo.
    std::map<std::string, std::string> f;
    {
        PdfWriter w;
        w.simple_document(3, kInfo);
        w.classic("/Size 100 /Root 1 0 R /Info 99 0 R /ID [<01> <02>]");
        f["classic"] = w.out;
    }
    {
        PdfWriter w;
        w.simple_document(3, kInfo);
        w.xref_stream(50, "/Root 1 0 R /Info 99 0 R");
        f["xref stream"] = w.out;
    }
    {
        PdfWriter w;
        w.simple_document(3, kInfo);
        // Same entries as the form above, without the compression. If that one fails and this one
        // passes, the trouble lies in inflating and not in decoding the entries.
        w.xref_stream(50, "/Root 1 0 R /Info 99 0 R", {}, false);
        f["xref stream, uncompressed"] = w.out;
    }
    {
        // Hybrid: the table holds the catalog and pages; the xref stream the Info object.
        PdfWriter w;
        w.simple_document(3);
        // The writer's list of objects still to be described is set aside and emptied, so the xref
        // stream describes object 99 and not the catalog or pages. The list is put back before the
        // classic table is written.
        const std::vector<int> table = w.pending;
        w.pending.clear();
        w.obj(99, kInfo);
        // The stream has to be written before the table, because its offset goes into the table's
        // trailer as /XRefStm. A reader that ignores that key finds the pages but not the Info
        // object.
        const std::int64_t xs = w.xref_stream(50, "", {}, true, false);
        w.pending = table;
        w.classic("/Size 100 /Root 1 0 R /Info 99 0 R /XRefStm " + std::to_string(xs));
        f["hybrid"] = w.out;
    }
    {
        // Object stream 60 holds the pages; the xref stream gives them type 2.
        PdfWriter w;
        w.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
        const std::string objs[] = {"<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 3 /MediaBox [0 0 612 792] >>",
                                    "<< /Type /Page /Parent 2 0 R /Resources << >> >>",
                                    "<< /Type /Page /Parent 2 0 R /Resources << >> >>",
                                    "<< /Type /Page /Parent 2 0 R /Resources << >> >>"};
        std::string head, body;
        // The head is a list of pairs, object number and offset, counted from the start of the
        // body. The size is taken before the object is appended: the first object is 77 characters
        // plus a line feed, so the head begins "2 0 3 78 ".
        for (int i = 0; i < 4; ++i) {
            head += std::to_string(2 + i) + " " + std::to_string(body.size()) + " ";
            body += objs[i] + "\n";
        }
        // /First is the length of the head, which is where the offsets start to count. Head and
        // body are deflated together as one stream.
        w.stream(60, "/Type /ObjStm /N 4 /First " + std::to_string(head.size()) + " /Filter /FlateDecode",
                 pdftest::deflate(head + body));
        w.obj(99, kInfo);
        std::map<int, std::vector<std::int64_t>> in_stream;
        // The fields are type 2, the number of the object stream and the index within it. Objects
        // 1 and 99 stay ordinary ones, so both entry types occur in one section.
        for (int i = 0; i < 4; ++i)
            in_stream[2 + i] = {2, 60, i};
        w.xref_stream(50, "/Root 1 0 R /Info 99 0 R", in_stream);
        f["object stream"] = w.out;
    }
    {
        // Two updates: the first adds a page, the second changes the Info.
        PdfWriter w;
        w.simple_document(2, "<< /Title (old) >>");
        // This first section describes a complete document of two pages with the title "old". If a
        // later section is missed, the wrong page count or title shows it.
        w.classic("/Size 100 /Root 1 0 R /Info 99 0 R");
        w.obj(2, "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 3 /MediaBox [0 0 612 792] >>");
        w.obj(5, "<< /Type /Page /Parent 2 0 R /Resources << >> >>");
        // The offset must be saved here, because the next call to classic moves last_xref. The
        // catalog is written just once, before the first table, so the reader has to follow both
        // /Prev links to reach it.
        const std::int64_t first = w.last_xref;
        w.classic("/Size 100 /Root 1 0 R /Info 99 0 R /Prev " + std::to_string(first), false);
        const std::int64_t second = w.last_xref;
        w.obj(99, kInfo);
        w.classic("/Size 100 /Root 1 0 R /Info 99 0 R /Prev " + std::to_string(second), false);
        f["updates"] = w.out;
    }
    return f;
}

} // namespace

TEST(PdfDocument, EveryCrossReferenceFormGivesTheSameDocument)
{
    for (const auto& [name, bytes] : forms()) {
        Doc d = read_bytes(bytes);
        ASSERT_EQ(d.rc, 0) << name;
        EXPECT_EQ(d.pages, 3) << name;
        EXPECT_EQ(d.version, 14) << name;
        EXPECT_EQ(d.info["Title"], "A title") << name;
        EXPECT_EQ(d.info["Author"], "Someone") << name;
        // kInfo has no /Subject, so the key must be absent and not merely empty.
        EXPECT_EQ(d.info.count("Subject"), 0u) << name;
    }
}

TEST(PdfDocument, FormsAgreeWithQpdfAndPdfinfo)
{
    SCAN_REQUIRE_TOOL("qpdf");
    SCAN_REQUIRE_TOOL("pdfinfo");
    scan_test::TempDir dir;
    for (const auto& [name, bytes] : forms())
        check_against_tools(pdftest::write_pdf(dir, "f.pdf", bytes), name);
}

TEST(PdfDocument, ClassicEntriesInEveryLayout)
{
    // 250 pages: the table is longer than one 4 KiB window, so entries also cross a window's end.
    PdfWriter w;
    // A table entry takes 20 bytes, so 250 of them already make 5000 bytes against the 4096 of a
    // window.
    w.simple_document(250, "<< /Title (A title) >>");
    w.classic("/Size 300 /Root 1 0 R /Info 99 0 R");
    // The line feed in front keeps the search from matching the end of "startxref". Adding 6 skips
    // the keyword, so `table` points at the first subsection header.
    const std::size_t table = w.out.rfind("\nxref\n") + 6, trailer = w.out.rfind("trailer");
    // Rewrites the entry lines of the table (the table's own offset stays, so startxref still holds).
    auto relaid = [&](const std::function<std::string(const std::string&, int)>& line) {
        std::string out = w.out.substr(0, table);
        std::istringstream in(w.out.substr(table, trailer - table));
        std::string l;
        // A 20-byte entry without its line feed has 19 characters, which tells it from a
        // subsection header. The callback gets the first 18, without the trailing space, and
        // supplies its own line end. The index i counts the header lines as well, so it is a line
        // number and not an object number.
        for (int i = 0; std::getline(in, l); ++i)
            out += l.size() == 19 ? line(l.substr(0, 18), i) : l + "\n";
        return out + w.out.substr(trailer);
    };
    const Doc want = read_bytes(w.out);
    ASSERT_EQ(want.rc, 0);
    ASSERT_EQ(want.pages, 250);
    const struct {
        const char* what;
        std::function<std::string(const std::string&, int)> line; // from "oooooooooo ggggg n"
    } layouts[] = {
        {"space CR", [](const std::string& e, int) { return e + " \r"; }},
        {"CR LF", [](const std::string& e, int) { return e + "\r\n"; }},
        {"unpadded, every other line",
         [](const std::string& e, int i) {
             // On even lines the leading zeros go: "0000000015 00000 n" becomes "15 0 n". Odd
             // lines keep the full 20 bytes, so a reader that steps by a fixed entry size loses
             // its place.
             return i % 2 ? e + " \n" : std::to_string(std::stoll(e.substr(0, 10))) + " " +
                                           std::to_string(std::stoi(e.substr(11, 5))) + " " + e[17] + "\n";
         }},
        {"spaces before the entries", [](const std::string& e, int) { return "  " + e + "\n"; }},
        {"a comment after one entry", [](const std::string& e, int i) { return e + (i == 7 ? " %c\n" : " \n"); }},
    };
    // The entry map is compared as well as the page count, since one misread offset could leave
    // the count at 250.
    for (const auto& l : layouts) {
        const Doc d = read_bytes(relaid(l.line));
        EXPECT_EQ(d.rc, 0) << l.what;
        EXPECT_EQ(d.pages, 250) << l.what;
        EXPECT_EQ(d.info, want.info) << l.what;
        EXPECT_EQ(d.xref, want.xref) << l.what;
    }
    // Offsets past 32 bits, padded or not, stay value errors.
    for (const char* offset : {"2147483648", "9999999999"})
        EXPECT_EQ(read_bytes(relaid([&](const std::string& e, int i) {
                      return (i == 5 ? std::string(offset) + e.substr(10) : e) + " \n";
                  })).rc,
                  PDF_ERR_VALUE)
            << offset;
}

TEST(PdfDocument, ReopeningKeepsTheStructureOnlyWhileItsBytesStay)
{
    scan_test::TempDir dir;
    PdfWriter w;
    w.simple_document(3, "<< /Title (Alpha) >>");
    w.classic("/Size 100 /Root 1 0 R /Info 99 0 R");
    const std::string path = pdftest::write_pdf(dir, "d.pdf", w.out);
    // The optional pointers are filled while the document is open, and are left alone if reading
    // fails. 612 is the right edge of page 1 in the unchanged file.
    auto open_and_read = [&](float* media_right = nullptr, int* free_blocks = nullptr) {
        return read_doc(path, [&] {
            if (media_right)
                *media_right = pdf_page_get(1)->media_box[2];
            if (free_blocks)
                *free_blocks = pdf_pool_free_blocks();
        });
    };
    int blocks_first = 0, blocks_again = 0;
    // The first read sets the number of free blocks that later ones must match. A reopened
    // document that held on to blocks, or took extra ones, would change it.
    const Doc first = open_and_read(nullptr, &blocks_first);
    ASSERT_EQ(first.rc, 0);
    for (int i = 0; i < 3; ++i) {
        const Doc again = open_and_read(nullptr, &blocks_again);
        EXPECT_EQ(again.rc, 0);
        EXPECT_EQ(again.pages, 3);
        EXPECT_EQ(again.info, first.info);
        EXPECT_EQ(again.xref, first.xref);
        EXPECT_EQ(blocks_again, blocks_first);
    }
    // The same file rewritten in place with the same size: the changed structure is read.
    auto rewrite = [&](const std::string& from, const std::string& to) {
        // Each rewrite starts from the original bytes, so it also undoes the one before. `from`
        // and `to` must have equal length: the file size must not change, and the offsets in the
        // table must still hold.
        std::string bytes = w.out;
        bytes.replace(bytes.find(from), from.size(), to);
        scan_test::write_file(path, bytes);
    };
    rewrite("(Alpha)", "(Bravo)");
    EXPECT_EQ(open_and_read().info["Title"], "Bravo");
    rewrite("612 792", "600 792");
    float right = 0;
    EXPECT_EQ(open_and_read(&right).rc, 0);
    EXPECT_EQ(right, 600.0f);
    // The second read finds the file unchanged since the first. It would give 612 again if the
    // structure from before the rewrite were still in use.
    EXPECT_EQ(open_and_read(&right).rc, 0);
    EXPECT_EQ(right, 600.0f);
    // A structure that stops being readable is seen as such.
    rewrite("/Pages 2 0 R", "/Pagez 2 0 R");
    EXPECT_NE(open_and_read().rc, 0);
    // After a failed read the original bytes come back, and the document must be readable again
    // with its old width.
    scan_test::write_file(path, w.out);
    EXPECT_EQ(open_and_read(&right).rc, 0);
    EXPECT_EQ(right, 612.0f);
}

TEST(PdfDocument, NewestDefinitionWinsAndOlderOnesFillTheGaps)
{
    PdfWriter w;
    w.simple_document(1);
    w.obj(10, "<< /T (ten, old) >>");
    w.obj(11, "<< /T (eleven, only old) >>");
    w.classic("/Size 100 /Root 1 0 R");
    // The older table's offset is needed for /Prev and has to be taken before the second table is
    // written. Object 11 is described in the older one alone, so finding it proves that the chain
    // was followed.
    const std::int64_t prev = w.last_xref;
    w.obj(10, "<< /T (ten, new) >>");
    w.classic("/Size 100 /Root 1 0 R /Prev " + std::to_string(prev), false);
    std::string ten, eleven;
    const Doc d = read_bytes(w.out, [&] {
        ten = resolved_title(10);
        eleven = resolved_title(11);
    });
    ASSERT_EQ(d.rc, 0);
    EXPECT_EQ(ten, "ten, new");
    EXPECT_EQ(eleven, "eleven, only old");


    // The free entry of object 0 in the newest section is filled by an n entry in an older one.
    PdfWriter z;
    z.obj(0, "<< /Type /Catalog /Pages 2 0 R >>");
    z.obj(2, "<< /Type /Pages /Kids [3 0 R] >>");
    z.obj(3, "<< /Type /Page >>");
    // The argument false leaves out the free entry for object 0, so this section describes object
    // 0, the catalog, as in use.
    z.classic("/Size 4 /Root 0 0 R", false);
    const std::int64_t older = z.last_xref;
    // The new page with /Rotate 180 shows that the newest section was read too: the catalog comes
    // from the older section and the page from the newer.
    z.obj(3, "<< /Type /Page /Rotate 180 >>");
    z.classic("/Size 4 /Root 0 0 R /Prev " + std::to_string(older), true);
    int rotate = 0;
    const Doc zd = read_bytes(z.out, [&] { rotate = pdf_page_get(1)->rotate; });
    EXPECT_EQ(zd.rc, 0);
    EXPECT_EQ(zd.pages, 1);
    EXPECT_EQ(rotate, 180);
}

TEST(PdfDocument, XrefStreamIndexAndWidths)
{
    // Index [3 2 10 1] describes 3, 4 and 10; W [0 2 1] gives every entry type n.
    PdfWriter w;
    w.simple_document(1);
    w.obj(10, "<< /T (ten) >>");
    // The stream describes itself as object 20, so its offset has to be known before its text is
    // appended.
    const std::int64_t at = static_cast<std::int64_t>(w.out.size());
    std::string data;
    // Here the entries cover objects 1 to 3, 10 and 20, as the /Index in the dictionary says. Each
    // has two offset bytes, high byte first, and a zero byte for the generation: offset 300 is
    // written as 1, 44, 0. Two bytes reach up to 65535, which this small file stays below.
    for (int n : {1, 2, 3, 10}) {
        const std::int64_t off = w.offsets[n];
        data += static_cast<char>(off >> 8);
        data += static_cast<char>(off & 0xFF);
        data += '\0';
    }
    data += static_cast<char>(at >> 8);
    data += static_cast<char>(at & 0xFF);
    data += '\0';
    // /Size is one more than the highest number, 20. With a type width of 0 no type byte is
    // stored, and the format's default, type 1, applies.
    w.out += "20 0 obj\n<< /Type /XRef /Size 21 /W [0 2 1] /Index [1 3 10 1 20 1] /Root 1 0 R /Length " +
             std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream\nendobj\nstartxref\n" +
             std::to_string(at) + "\n%%EOF\n";
    std::string ten;
    const Doc d = read_bytes(w.out, [&] { ten = resolved_title(10); });
    ASSERT_EQ(d.rc, 0);
    EXPECT_EQ(d.pages, 1);
    EXPECT_EQ(ten, "ten");
    // Five entries of three bytes each must give exactly five objects; numbers between the /Index
    // ranges must not appear.
    EXPECT_EQ(d.xref.size(), 5u);
}

TEST(PdfDocument, PageTreesInheritAndOddTreesAreBounded)
{
    // The objects in `more` are numbered from 3 on, so the references in pages_obj have to match
    // their position. A case that expects an error leaves pages at 0.
    struct Case {
        std::string pages_obj; // object 2
        std::vector<std::string> more; // objects 3, 4, ...
        int rc;
        int pages = 0;
    } cases[] = {
        {"<< /Type /Pages /Kids << >> >>", {}, 0, 0},
        {"<< /Type /Pages >>", {}, PDF_ERR_MISSING},
        {"<< /Type /Pages /Kids [3 0 R] /Rotate 90 /MediaBox [0 0 10 10] >>",
         {"<< /Type /Pages /Kids [4 0 R 5 0 R] >>", "<< /Type /Page >>", "<< /Type /Page /Rotate -1 >>"}, 0, 2},
        {"<< /Type /Pages /Kids [3 0 R] >>", {"<< /Type /Pages /Kids [3 0 R] >>"}, PDF_ERR_SYNTAX}, // cycle
        {"<< /Type /Pages /Kids [3 0 R] >>", {"<< /Type /Pages /Kids [2 0 R] >>"}, PDF_ERR_SYNTAX},
        {"<< /Type /Pages /Kids [3 0 R 3 0 R] >>", {"<< /Type /Page >>"}, PDF_ERR_SYNTAX}, // shared node
        {"<< /Type /Pages /Kids [7] >>", {}, PDF_ERR_TYPE},
        {"<< /Type /Pages /Kids [3 0 R] >>", {"<< /Type /Page /MediaBox [0 0 1] >>"}, PDF_ERR_TYPE},
        {"<< /Type /Pages /Kids [3 0 R] >>", {"<< /Type /Page /Rotate 9.5 >>"}, PDF_ERR_TYPE},
        {"<< /Type /Pages /Kids [3 0 R] >>", {"<< /Type /Page /Resources 5 >>"}, PDF_ERR_TYPE},
        {"<< /Type /Pages /Kids [9 0 R] >>", {}, PDF_ERR_MISSING},
        {"7", {}, PDF_ERR_TYPE},
    };
    for (const Case& c : cases) {
        PdfWriter w;
        w.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
        w.obj(2, c.pages_obj);
        for (std::size_t i = 0; i < c.more.size(); ++i)
            w.obj(3 + static_cast<int>(i), c.more[i]);
        w.classic("/Size 10 /Root 1 0 R");
        std::vector<int> rotates;
        std::vector<float> media;
        const Doc d = read_bytes(w.out, [&] {
            // Page numbers start at 1, and a null page past the last one ends the loop. A page
            // without a media box is recorded as -1.
            for (int i = 1; PdfPage* p = pdf_page_get(i); ++i) {
                rotates.push_back(p->rotate);
                media.push_back(p->has_media ? p->media_box[2] : -1);
            }
        });
        EXPECT_EQ(d.rc, c.rc) << c.pages_obj;
        EXPECT_EQ(d.pages, c.pages) << c.pages_obj;
        if (c.pages == 2) {
            // Object 4 gets its 90 from object 2, through object 3, which has no /Rotate itself.
            // Object 5 has /Rotate -1, which must not replace the inherited 90.
            EXPECT_EQ(rotates, (std::vector<int>{90, 90}));
            EXPECT_EQ(media, (std::vector<float>{10, 10}));
        }
    }
    // A deep chain of Pages nodes.
    PdfWriter w;
    w.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
    // Objects 2 to 399 are 398 nested Pages nodes with the one page below them. The tree has no
    // cycle, so the error expected here comes from its depth alone.
    for (int i = 2; i < 400; ++i)
        w.obj(i, "<< /Type /Pages /Kids [" + std::to_string(i + 1) + " 0 R] >>");
    w.obj(400, "<< /Type /Page >>");
    w.classic("/Size 401 /Root 1 0 R");
    EXPECT_EQ(read_bytes(w.out).rc, PDF_ERR_SYNTAX);

    // A flat tree of 100,000 direct pages is read in one pass.
    PdfWriter flat;
    flat.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
    std::string kids;
    // The kids are empty direct dictionaries: they have no object number and no /Type, yet each
    // counts as a page.
    for (int i = 0; i < 100000; ++i)
        kids += "<<>>";
    flat.obj(2, "<< /Type /Pages /Kids [" + kids + "] >>");
    flat.classic("/Size 3 /Root 1 0 R");
    // Searching the list from its start for each kid would take about 100,000 × 100,000 / 2 = 5
    // billion steps, which the limit of ten seconds is there to catch.
    const auto t0 = std::chrono::steady_clock::now();
    const Doc d = read_bytes(flat.out);
    EXPECT_EQ(d.rc, 0);
    EXPECT_EQ(d.pages, 100000);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10));
}

TEST(PdfDocument, DamagedAndHostileFilesEndInACode)
{
    PdfWriter good;
    good.simple_document(1, kInfo);
    good.classic("/Size 100 /Root 1 0 R /Info 99 0 R");
    const std::string& g = good.out;
    const std::size_t sx = g.rfind("startxref");
    const std::string body = g.substr(0, g.find("xref\n0 "));
    // with_trailer puts its table exactly where the good one began, so this offset stays right
    // whatever the new table or trailer holds.
    const std::string table_at = std::to_string(good.last_xref);
    auto with_trailer = [&](const std::string& table, const std::string& trailer) {
        return body + table + "trailer\n<< " + trailer + " >>\nstartxref\n" + table_at + "\n%%EOF\n";
    };
    auto with_startxref = [&](const std::string& v) { return g.substr(0, sx) + "startxref\n" + v + "\n%%EOF\n"; };
    const std::string table = g.substr(g.find("xref\n0 "), g.find("trailer") - g.find("xref\n0 "));

    // Self-referencing chains: Prev back to the same table, XRefStm loops.
    PdfWriter loop;
    loop.simple_document(1);
    // The table's offset is not known until it has been written, so /Prev 0 holds the place. The
    // real value goes in afterwards; it may be longer, because the trailer follows the table and
    // nothing before it moves.
    loop.classic("/Size 100 /Root 1 0 R /Prev 0");
    std::string prev_loop = loop.out;
    prev_loop.replace(prev_loop.find("/Prev 0"), 7, "/Prev " + std::to_string(loop.last_xref));
    // An indirect Length that leads back to its own stream.
    PdfWriter own;
    own.simple_document(1);
    own.obj(10, "<< /Length 10 0 R >>\nstream\nabc\nendstream");
    own.obj(11, "<< /Length 11 0 R >>\nstream\nabc\nendstream");
    // /Info makes the reader resolve object 10, whose /Length is object 10 itself. This must end
    // in a code and not in endless recursion.
    own.classic("/Size 100 /Root 1 0 R /Info 10 0 R");
    // An object stream asked for an index at or above N, and an offset behind what was read.
    auto objstm = [](int index, const std::string& head) {
        // The page tree, object 2, lives in the object stream, so a bad index or offset is met as
        // soon as the pages are read. With /N 1 the sole valid index is 0.
        PdfWriter w;
        w.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
        const std::string body = "<< /Type /Pages /Kids [] >>";
        w.stream(60, "/Type /ObjStm /N 1 /First " + std::to_string(head.size()), head + body);
        w.xref_stream(50, "/Root 1 0 R", {{2, {2, 60, index}}});
        return w.out;
    };
    // An xref stream entry of a size that does not fit.
    PdfWriter big;
    big.simple_document(1);
    big.xref_stream(50, "/Root 1 0 R");
    std::string huge_size = big.out;
    // The large value goes in front and the original /Size 51 stays behind it as a second key. The
    // value error is expected although a usable size follows.
    huge_size.replace(huge_size.find("/Size 51"), 8, "/Size 2147483647 /Size 51");
    std::string huge_index = big.out, long_index = big.out;
    // A pair is inserted ahead of the original ones. 8388608 entries are more than the pool can
    // hold, so a memory error is expected. The 1000 entries of the other variant fit in memory,
    // but the stream's data runs out, which is a syntax error.
    huge_index.replace(huge_index.find("/Index ["), 8, "/Index [0 8388608 ");
    long_index.replace(long_index.find("/Index ["), 8, "/Index [0 1000 ");
    PdfWriter enc;
    enc.simple_document(1);
    enc.obj(9, "<< /Filter /Standard /V 1 /R 2 /O <00> /U <00> /P -4 >>");
    enc.classic("/Size 100 /Root 1 0 R /Encrypt 9 0 R");

    // The expected codes separate near neighbours: a startxref of 999999999 fits 32 bits but lies
    // past the end (syntax), while 99999999999 does not fit (value). Some damage is tolerated with
    // code 0, such as the misspelt trailer keyword or an /Info that is not a dictionary. The long
    // header has 8 + 80 = 88 characters; g.substr(9) drops the original header line.
    struct Case {
        std::string what;
        std::string bytes;
        int rc;
    } cases[] = {
        {"good", g, 0},
        {"cut before startxref", g.substr(0, sx), PDF_ERR_SYNTAX},
        {"cut inside the table", g.substr(0, g.find("xref\n0 ") + 20), PDF_ERR_SYNTAX},
        {"cut inside an object", g.substr(0, g.find("2 0 obj") + 20), PDF_ERR_SYNTAX},
        {"startxref negative", with_startxref("-5"), PDF_ERR_VALUE},
        {"startxref past the end", with_startxref("999999999"), PDF_ERR_SYNTAX},
        {"startxref beyond 32 bits", with_startxref("99999999999"), PDF_ERR_VALUE},
        {"startxref not a number", with_startxref("/x"), PDF_ERR_SYNTAX},
        {"subsection 0 -5", with_trailer("xref\n0 -5\n", "/Size 100 /Root 1 0 R"), PDF_ERR_VALUE},
        {"subsection past the object limit", with_trailer("xref\n8388600 100\n", "/Size 100 /Root 1 0 R"),
         PDF_ERR_VALUE},
        {"subsection larger than the pool", with_trailer("xref\n0 8000000\n", "/Size 100 /Root 1 0 R"),
         PDF_ERR_MEMORY},
        {"entry type x", with_trailer("xref\n0 1\n0000000000 65535 x \n", "/Size 1 /Root 1 0 R"), PDF_ERR_SYNTAX},
        {"no Root", with_trailer(table, "/Size 100"), PDF_ERR_MISSING},
        {"Root direct", with_trailer(table, "/Size 100 /Root << >>"), PDF_ERR_TYPE},
        {"Prev a name", with_trailer(table, "/Size 100 /Root 1 0 R /Prev /x"), PDF_ERR_TYPE},
        {"Prev negative", with_trailer(table, "/Size 100 /Root 1 0 R /Prev -9"), PDF_ERR_VALUE},
        {"Prev back to itself", prev_loop, PDF_ERR_SYNTAX},
        {"XRefStm back to the table", with_trailer(table, "/Size 100 /Root 1 0 R /XRefStm " + table_at),
         PDF_ERR_SYNTAX},
        {"trailer misspelt", with_trailer(table, "/Size 100 /Root 1 0 R").replace(
                                 g.find("xref\n0 ") + table.size(), 7, "trailor"),
         0},
        {"ID not an array", with_trailer(table, "/Size 100 /Root 1 0 R /ID 5"), PDF_ERR_TYPE},
        {"Info not a dictionary", with_trailer(table, "/Size 100 /Root 1 0 R /Info 3"), 0},
        {"Info text not a string", with_trailer(table, "/Size 100 /Root 1 0 R /Info << /Title 5 >>"), PDF_ERR_TYPE},
        {"Length own stream", own.out, PDF_ERR_SYNTAX},
        {"object stream index at N", objstm(1, "2 0 "), PDF_ERR_SYNTAX},
        {"object stream index far above N", objstm(2147483000, "2 0 "), PDF_ERR_SYNTAX},
        {"object stream offset behind", objstm(0, "2 0   "), 0},
        {"object stream offset huge", objstm(0, "2 2000000000 "), PDF_ERR_SYNTAX},
        {"object stream offset negative", objstm(0, "2 -9999 "), PDF_ERR_SYNTAX},
        {"xref stream Size 2147483647", huge_size, PDF_ERR_VALUE},
        {"xref stream Index larger than the pool", huge_index, PDF_ERR_MEMORY},
        {"xref stream Index past the data", long_index, PDF_ERR_SYNTAX},
        {"80-byte header", "%PDF-1.4" + std::string(80, ' ') + "\n" + g.substr(9), PDF_ERR_LINE},
        {"not a PDF header", "%PDX-1.4\n" + g.substr(9), PDF_ERR_SYNTAX},
        {"encrypted", enc.out, PDF_ERR_UNSUPPORTED},
        {"empty file", "", PDF_ERR_SYNTAX},
    };
    for (const Case& c : cases) {
        const auto t0 = std::chrono::steady_clock::now();
        const Doc d = read_bytes(c.bytes);
        // Opening succeeds even for the empty file; damage is reported by pdf_get_info, not by
        // pdf_open.
        EXPECT_EQ(d.open_rc, 0) << c.what;
        EXPECT_EQ(d.rc, c.rc) << c.what;
        EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5)) << c.what;
    }
}

TEST(PdfDocument, ObjectStreamDataBadAtTheEndFailOnlyTheObjectsThatReachIt)
{
    // Objects 2 (the page tree), 6 and 7 in object stream 60, whose checksum is wrong: inflate delivers
    // 4 KiB windows, and reports the damage at the end of the last one, which is not delivered.
    const std::string head = "2 0 6 5000 7 10036 ";
    const std::string body = "<< /Type /Pages /Kids [] /Count 0 >>" + std::string(4964, ' ') + "1" +
                             std::string(5035, ' ') + "42";
    std::string data = pdftest::deflate(head + body);
    // The checksum is at the end of the deflated data. Flipping all bits of the last byte is sure
    // to change it, and leaves the compressed content before it as it was.
    data.back() = static_cast<char>(data.back() ^ 0xFF);
    PdfWriter w;
    w.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
    w.stream(60, "/Type /ObjStm /N 3 /First " + std::to_string(head.size()) + " /Filter /FlateDecode", data);
    w.xref_stream(50, "/Root 1 0 R", {{2, {2, 60, 0}}, {6, {2, 60, 1}}, {7, {2, 60, 2}}});
    std::vector<int> codes;
    const Doc d = read_bytes(w.out, [&] {
        // Objects 6 and 2 are resolved after the failure of 7 to show that the error does not
        // spoil objects lying in earlier windows.
        for (int n : {6, 7, 6, 2})
            codes.push_back(trapped([&] { pdftest::resolve_number(n); }));
    });
    EXPECT_EQ(d.rc, 0);
    EXPECT_EQ(codes, (std::vector<int>{0, PDF_ERR_INFLATE, 0, 0}));
}
