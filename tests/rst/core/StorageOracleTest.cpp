// File storages and decorators checked against independent tools on real files.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/BitReverse.h"
#include "core/DataStream.h"
#include "core/FileStorage.h"
#include "core/MemoryStorage.h"
#include "core/NestedStorage.h"
#include "core/StorageBuffer.h"
#include "support/oracle.h"

using scan_test::read_file;
using scan_test::run_tool;
using scan_test::TempDir;
using scan_test::ToolResult;
using scan_test::write_file;

namespace {

// The same seed gives the same bytes in every run, so a failure can be repeated. The top byte is
// taken because the low bits of such a generator repeat after few steps.
std::vector<unsigned char> noise(size_t n, uint32_t seed)
{
    std::vector<unsigned char> v(n);
    for (size_t i = 0; i < n; ++i) {
        seed = seed * 1664525u + 1013904223u;
        v[i] = static_cast<unsigned char>(seed >> 24);
    }
    return v;
}

// Request sizes around the 8 KiB buffer and chunk size.
const int kPieces[] = {1, 3000, 8191, 1, 8192, 8193, 2, 20000, 5, 4095, 8190, 16384, 7};

// A small bilevel PBM with a pattern that is not its own bit reversal.
std::string make_pbm(int width, int height)
{
    // Rows of a raw PBM are padded to whole bytes, so a width of 40 takes 5 bytes and 96 takes 12.
    std::string s = "P4\n" + std::to_string(width) + " " + std::to_string(height) + "\n";
    std::vector<unsigned char> rows = noise(static_cast<size_t>((width + 7) / 8) * height, 7);
    s.append(rows.begin(), rows.end());
    return s;
}

// make_pbm's image written to a.pbm in dir and converted by netpbm to a.tif; the conversion's result.
ToolResult pbm_to_tiff(const TempDir& dir, int width, int height)
{
    write_file(dir.path("a.pbm"), make_pbm(width, height));
    // The converter writes the TIFF to standard output, so a shell is needed to send it to a file.
    return run_tool({"sh", "-c", "pnmtotiff '" + dir.path("a.pbm") + "' > '" + dir.path("a.tif") + "'"});
}

// Filled once from tiffdump's text and once from our own reading, then compared field by field. A
// first_ifd of -1 means that no directory was found.
struct TiffHeaderFacts {
    int magic = 0;
    long long first_ifd = -1;
    int entries = 0;
};

// What tiffdump prints for the first directory: one line per entry after the "Directory 0:" line.
TiffHeaderFacts tiffdump_facts(const std::string& out)
{
    TiffHeaderFacts f;
    size_t magic = out.find("Magic: 0x");
    if (magic != std::string::npos)
        f.magic = std::stoi(out.substr(magic + 9, 4), nullptr, 16);
    const std::string dir_key = "Directory 0: offset ";
    size_t dir = out.find(dir_key);
    if (dir == std::string::npos)
        return f;
    // The conversion stops at the first character that is not a digit, so whatever follows the
    // offset on that line does no harm.
    f.first_ifd = std::stoll(out.substr(dir + dir_key.size()));
    size_t line = out.find('\n', dir);
    // Here line is the index of the newline before the text to look at. The walk ends at an empty
    // line or at the next directory, so entries of later directories are not counted.
    while (line != std::string::npos && line + 1 < out.size()) {
        size_t next = out.find('\n', line + 1);
        std::string text = out.substr(line + 1, next == std::string::npos ? std::string::npos : next - line - 1);
        if (text.empty() || text.rfind("Directory", 0) == 0)
            break;
        if (text.find(") ") != std::string::npos && text[0] != ' ')
            ++f.entries;
        line = next;
    }
    return f;
}

// Reads a classic TIFF header and the first directory's entry count from the start of the stored file,
// filling into f what it could read, and leaves `in` at the directory's first entry. False when the
// header or the count cannot be read.
bool read_first_directory(DataInput& in, TiffHeaderFacts& f)
{
    in.seek(0);
    uint16_t magic = 0, version = 0, count = 0;
    uint32_t offset = 0;
    if (!in.read16(&magic))
        return false;
    f.magic = magic;
    // Both bytes of the magic are equal, 4D 4D or 49 49, so it reads the same in either order and
    // can tell which order the rest of the file needs.
    in.set_byte_order(magic == 0x4D4D ? 0 : 1);
    // Version 42 marks a classic TIFF. Read in the wrong byte order it would be 0x2A00, so this
    // also checks the order just chosen.
    if (!in.read16(&version) || version != 42 || !in.read32(&offset))
        return false;
    f.first_ifd = offset;
    // The answer of seek is the position reached, so an offset that cannot be reached is refused
    // before the count is read.
    if (in.seek(static_cast<int>(offset)) != static_cast<int>(offset) || !in.read16(&count))
        return false;
    f.entries = count;
    return true;
}

// The TIFF header and the first directory's entry count read through DataInput.
TiffHeaderFacts read_tiff_header(InputStorage& storage)
{
    TiffHeaderFacts f;
    DataInput in(&storage, 1);
    read_first_directory(in, f);
    return f;
}

// StripOffsets[0] and StripByteCounts[0] of the first directory (single-strip files).
bool first_strip(InputStorage& storage, int& offset, int& length)
{
    DataInput in(&storage, 1);
    TiffHeaderFacts f;
    if (!read_first_directory(in, f))
        return false;
    offset = length = -1;
    // An entry is 12 bytes: tag, type, count and a 4-byte value field. All of them must be
    // consumed even for tags of no interest, or the next entry would be read from the wrong place.
    for (int i = 0; i < f.entries; ++i) {
        uint16_t tag = 0, type = 0;
        uint32_t n = 0, value = 0;
        if (!in.read16(&tag) || !in.read16(&type) || !in.read32(&n))
            return false;
        // Type 3 is a 16-bit value at the front of the 4-byte field. Read as 32 bits from a
        // big-endian file, 480 would come out as 480 * 65536.
        if (type == 3) {
            uint16_t v = 0, pad = 0;
            in.read16(&v);
            in.read16(&pad);
            value = v;
        } else if (!in.read32(&value)) {
            return false;
        }
        // With more than one strip the field holds the position of a table instead of the value
        // itself, so a count other than 1 leaves the -1 in place and the function answers false.
        if (tag == 273 && n == 1)
            offset = static_cast<int>(value);
        if (tag == 279 && n == 1)
            length = static_cast<int>(value);
    }
    return offset >= 0 && length > 0;
}

} // namespace

TEST(StorageOracle, BufferedFileWritesAcrossBoundariesMatchCmp)
{
    SCAN_REQUIRE_TOOL("cmp");
    TempDir dir;
    size_t total = 0;
    for (int n : kPieces)
        total += n;
    std::vector<unsigned char> data = noise(total + 100, 1);
    std::vector<unsigned char> expect;
    {
        FileOutputStorage file(dir.path("ours"));
        // Declared after the file, so it is destroyed first and can still flush into it.
        OutputStorageBuffer out(&file, 8192);
        MemoryOutputStorage mem(8192);
        size_t at = 0;
        int i = 0;
        for (int n : kPieces) {
            const unsigned char* p = data.data() + at;
            // Pieces 0, 3, 6, 9 and 12 go in byte by byte, the others as one block, so both ways
            // of writing meet at the buffer's boundaries.
            if (i % 3 == 0 && n < 4096) {
                for (int k = 0; k < n; ++k) {
                    ASSERT_EQ(out.put(p[k]), p[k]);
                    ASSERT_EQ(mem.put(p[k]), p[k]);
                }
            } else {
                ASSERT_EQ(out.write(p, n), n);
                ASSERT_EQ(mem.write(p, n), n);
            }
            expect.insert(expect.end(), p, p + n);
            at += n;
            ++i;
        }
        ASSERT_EQ(out.skip(9000), 9000); // zeros past the end, through the buffer and straight
        ASSERT_EQ(mem.skip(9000), 9000);
        expect.resize(expect.size() + 9000, 0);
        ASSERT_EQ(out.flushed_size(), static_cast<int>(expect.size()));
        std::unique_ptr<InputStorage> back(mem.create_input_storage());
        std::vector<unsigned char> got(expect.size());
        ASSERT_EQ(back->read(got.data(), static_cast<int>(got.size())), static_cast<int>(got.size()));
        EXPECT_EQ(got, expect);
    }
    // Leaving the block has closed the file, so cmp sees all of its bytes.
    write_file(dir.path("reference"), expect);
    ToolResult r = run_tool({"cmp", dir.path("reference"), dir.path("ours")});
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
}

TEST(StorageOracle, BufferedFileReadsAcrossBoundariesMatchTail)
{
    SCAN_REQUIRE_TOOL("tail");
    TempDir dir;
    std::vector<unsigned char> data = noise(100000, 2);
    write_file(dir.path("f"), data);
    FileInputStorage file(dir.path("f"));
    InputStorageBuffer in(&file, 8192);
    // From each start, what tail -c +N prints is what the buffer reads after seek(N - 1).
    for (int start : {0, 1, 8191, 8192, 8193, 40000, 99990}) {
        // tail counts bytes from 1, so start 8191 is asked for as +8192.
        ToolResult r = run_tool({"tail", "-c", "+" + std::to_string(start + 1), dir.path("f")});
        ASSERT_EQ(r.exit_code, 0) << r.err;
        ASSERT_EQ(in.seek(start), start);
        std::string got;
        int i = 0;
        for (;;) {
            // The list starts anew for each start and wraps around after its last size, so the
            // same requests fall on different places in the buffer.
            int n = kPieces[i++ % (sizeof kPieces / sizeof kPieces[0])];
            std::string piece(n, '\0');
            int k = 0;
            if (n == 1) {
                int c = in.get();
                if (c >= 0)
                    piece[0] = static_cast<char>(c), k = 1;
            } else {
                k = in.read(reinterpret_cast<unsigned char*>(&piece[0]), n);
            }
            got.append(piece, 0, k);
            // A short count marks the end of the file. From 99990 the first request gets 1 byte
            // and the second 9 of 3000.
            if (k < n)
                break;
        }
        EXPECT_EQ(got.size(), r.out.size()) << "start " << start;
        // Compared as a plain truth value so that a failure does not print up to 100000 raw bytes.
        EXPECT_TRUE(got == r.out) << "start " << start;
    }
}

TEST(StorageOracle, DataInputReadsTiffHeadersAsTiffdump)
{
    SCAN_REQUIRE_TOOL("pnmtotiff");
    SCAN_REQUIRE_TOOL("tiffcp");
    SCAN_REQUIRE_TOOL("tiffdump");
    TempDir dir;
    ToolResult made = pbm_to_tiff(dir, 40, 12);
    ASSERT_EQ(made.exit_code, 0) << made.err;
    for (const char* order : {"-B", "-L"}) {
        std::string copy = dir.path(std::string("copy") + order + ".tif");
        ToolResult cp = run_tool({"tiffcp", order, dir.path("a.tif"), copy});
        ASSERT_EQ(cp.exit_code, 0) << cp.err;
        ToolResult dump = run_tool({"tiffdump", copy});
        ASSERT_EQ(dump.exit_code, 0) << dump.err;
        TiffHeaderFacts want = tiffdump_facts(dump.out);
        // If the text of tiffdump were not understood, both sides could agree on zero entries, so
        // the parse has to find something first.
        ASSERT_GT(want.entries, 0) << dump.out;
        EXPECT_EQ(want.magic, order[1] == 'B' ? 0x4D4D : 0x4949);

        FileInputStorage file(copy);
        TiffHeaderFacts plain = read_tiff_header(file);
        // The plain reading has moved the file, which does not matter because read_first_directory
        // begins with a seek to 0.
        InputStorageBuffer buffered(&file, 8192);
        TiffHeaderFacts through_buffer = read_tiff_header(buffered);
        for (const TiffHeaderFacts& got : {plain, through_buffer}) {
            EXPECT_EQ(got.magic, want.magic) << order;
            EXPECT_EQ(got.first_ifd, want.first_ifd) << order;
            EXPECT_EQ(got.entries, want.entries) << order;
        }
    }
}

TEST(StorageOracle, BitReverseInputTurnsFillOrder2StripIntoFillOrder1)
{
    SCAN_REQUIRE_TOOL("pnmtotiff");
    SCAN_REQUIRE_TOOL("tiffcp");
    TempDir dir;
    ToolResult made = pbm_to_tiff(dir, 96, 40);
    ASSERT_EQ(made.exit_code, 0) << made.err;
    std::string fo1 = dir.path("fo1.tif"), fo2 = dir.path("fo2.tif");
    for (auto [fill, path] : {std::pair<const char*, std::string>{"msb2lsb", fo1}, {"lsb2msb", fo2}}) {
        // No compression keeps the raw bitmap in the strip, and 1000 rows per strip is more than
        // the 40 there are, so each file gets the single strip that first_strip needs.
        ToolResult cp = run_tool({"tiffcp", "-c", "none", "-r", "1000", "-f", fill, dir.path("a.tif"), path});
        ASSERT_EQ(cp.exit_code, 0) << cp.err;
    }
    FileInputStorage in1(fo1), in2(fo2);
    int off1 = 0, len1 = 0, off2 = 0, len2 = 0;
    ASSERT_TRUE(first_strip(in1, off1, len1));
    ASSERT_TRUE(first_strip(in2, off2, len2));
    ASSERT_EQ(len1, 12 * 40);
    ASSERT_EQ(len2, len1);

    std::vector<unsigned char> strip1(len1), strip2(len2 + 10);
    in1.seek(off1);
    ASSERT_EQ(in1.read(strip1.data(), len1), len1);
    in2.seek(off2);
    // The window starts at the current position, so the seek to the strip must come first.
    NestedInputStorage window(&in2, len2);
    BitReverseInput reversed(&window);
    // Ten bytes more than the strip are asked for, to see that the window stops the read through
    // the reversal as well.
    ASSERT_EQ(reversed.read(strip2.data(), len2 + 10), len2);
    strip2.resize(len2);
    EXPECT_EQ(strip2, strip1);
    std::vector<unsigned char> file2 = read_file(fo2);
    ASSERT_GE(file2.size(), static_cast<size_t>(off2) + len2);
    std::vector<unsigned char> raw2(file2.begin() + off2, file2.begin() + off2 + len2);
    // Without this check the comparison above would prove little, since a strip stored alike in
    // both files would need no reversal.
    EXPECT_NE(raw2, strip1) << "the FillOrder-2 strip should differ before reversal";
}
