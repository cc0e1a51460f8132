// The code tables of ITU-T T.4 (Tables 2 and 3, the extended make-up codes, the EOL and the
// two-dimensional mode codes of Table 4), typed as data.

#include "codec/RstCCITTTables.h"

#include <new>

#include "core/RstStatus.h"

namespace {

// Turns a printed bit string into a right-aligned code and its length, at compile time for the
// tables below. Leading zeros survive only in the length: "000111" and "0111" both give code 7,
// with lengths 6 and 4. The 16-bit code field limits a string to 16 digits; the longest here has
// 13.
constexpr RstCCITTCode code(std::int32_t value, const char* bits)
{
    std::uint16_t c = 0;
    std::uint8_t n = 0;
    for (; bits[n] != '\0'; ++n)
        c = static_cast<std::uint16_t>(c << 1 | (bits[n] == '1' ? 1 : 0));
    return RstCCITTCode{value, c, n};
}

} // namespace

// T.4 Table 2: terminating codes.
constexpr RstCCITTCode kT4WhiteTerminatingCodes[64] = {
    code(0, "00110101"),  code(1, "000111"),    code(2, "0111"),      code(3, "1000"),
    code(4, "1011"),      code(5, "1100"),      code(6, "1110"),      code(7, "1111"),
    code(8, "10011"),     code(9, "10100"),     code(10, "00111"),    code(11, "01000"),
    code(12, "001000"),   code(13, "000011"),   code(14, "110100"),   code(15, "110101"),
    code(16, "101010"),   code(17, "101011"),   code(18, "0100111"),  code(19, "0001100"),
    code(20, "0001000"),  code(21, "0010111"),  code(22, "0000011"),  code(23, "0000100"),
    code(24, "0101000"),  code(25, "0101011"),  code(26, "0010011"),  code(27, "0100100"),
    code(28, "0011000"),  code(29, "00000010"), code(30, "00000011"), code(31, "00011010"),
    code(32, "00011011"), code(33, "00010010"), code(34, "00010011"), code(35, "00010100"),
    code(36, "00010101"), code(37, "00010110"), code(38, "00010111"), code(39, "00101000"),
    code(40, "00101001"), code(41, "00101010"), code(42, "00101011"), code(43, "00101100"),
    code(44, "00101101"), code(45, "00000100"), code(46, "00000101"), code(47, "00001010"),
    code(48, "00001011"), code(49, "01010010"), code(50, "01010011"), code(51, "01010100"),
    code(52, "01010101"), code(53, "00100100"), code(54, "00100101"), code(55, "01011000"),
    code(56, "01011001"), code(57, "01011010"), code(58, "01011011"), code(59, "01001010"),
    code(60, "01001011"), code(61, "00110010"), code(62, "00110011"), code(63, "00110100"),
};

// The position in the array is the run length, as in the white table. A terminating code closes
// every run, so length 0 needs one too: a black run of 64 is the make-up code 0000001111 followed
// by 0000110111.
constexpr RstCCITTCode kT4BlackTerminatingCodes[64] = {
    code(0, "0000110111"),    code(1, "010"),           code(2, "11"),            code(3, "10"),
    code(4, "011"),           code(5, "0011"),          code(6, "0010"),          code(7, "00011"),
    code(8, "000101"),        code(9, "000100"),        code(10, "0000100"),      code(11, "0000101"),
    code(12, "0000111"),      code(13, "00000100"),     code(14, "00000111"),     code(15, "000011000"),
    code(16, "0000010111"),   code(17, "0000011000"),   code(18, "0000001000"),   code(19, "00001100111"),
    code(20, "00001101000"),  code(21, "00001101100"),  code(22, "00000110111"),  code(23, "00000101000"),
    code(24, "00000010111"),  code(25, "00000011000"),  code(26, "000011001010"), code(27, "000011001011"),
    code(28, "000011001100"), code(29, "000011001101"), code(30, "000001101000"), code(31, "000001101001"),
    code(32, "000001101010"), code(33, "000001101011"), code(34, "000011010010"), code(35, "000011010011"),
    code(36, "000011010100"), code(37, "000011010101"), code(38, "000011010110"), code(39, "000011010111"),
    code(40, "000001101100"), code(41, "000001101101"), code(42, "000011011010"), code(43, "000011011011"),
    code(44, "000001010100"), code(45, "000001010101"), code(46, "000001010110"), code(47, "000001010111"),
    code(48, "000001100100"), code(49, "000001100101"), code(50, "000001010010"), code(51, "000001010011"),
    code(52, "000000100100"), code(53, "000000110111"), code(54, "000000111000"), code(55, "000000100111"),
    code(56, "000000101000"), code(57, "000001011000"), code(58, "000001011001"), code(59, "000000101011"),
    code(60, "000000101100"), code(61, "000001011010"), code(62, "000001100110"), code(63, "000001100111"),
};

// T.4 Table 3: make-up codes.
constexpr RstCCITTCode kT4WhiteMakeUpCodes[27] = {
    code(64, "11011"),       code(128, "10010"),      code(192, "010111"),     code(256, "0110111"),
    code(320, "00110110"),   code(384, "00110111"),   code(448, "01100100"),   code(512, "01100101"),
    code(576, "01101000"),   code(640, "01100111"),   code(704, "011001100"),  code(768, "011001101"),
    code(832, "011010010"),  code(896, "011010011"),  code(960, "011010100"),  code(1024, "011010101"),
    code(1088, "011010110"), code(1152, "011010111"), code(1216, "011011000"), code(1280, "011011001"),
    code(1344, "011011010"), code(1408, "011011011"), code(1472, "010011000"), code(1536, "010011001"),
    code(1600, "010011010"), code(1664, "011000"),    code(1728, "010011011"),
};

// Entry i stands for 64 * (i + 1) pixels. A black run of 100 is entry 0 here (64) followed by
// terminating code 36: 0000001111, then 000011010100.
constexpr RstCCITTCode kT4BlackMakeUpCodes[27] = {
    code(64, "0000001111"),     code(128, "000011001000"),  code(192, "000011001001"),
    code(256, "000001011011"),  code(320, "000000110011"),  code(384, "000000110100"),
    code(448, "000000110101"),  code(512, "0000001101100"), code(576, "0000001101101"),
    code(640, "0000001001010"), code(704, "0000001001011"), code(768, "0000001001100"),
    code(832, "0000001001101"), code(896, "0000001110010"), code(960, "0000001110011"),
    code(1024, "0000001110100"), code(1088, "0000001110101"), code(1152, "0000001110110"),
    code(1216, "0000001110111"), code(1280, "0000001010010"), code(1344, "0000001010011"),
    code(1408, "0000001010100"), code(1472, "0000001010101"), code(1536, "0000001011010"),
    code(1600, "0000001011011"), code(1664, "0000001100100"), code(1728, "0000001100101"),
};

// Extended make-up codes, common to white and black runs.
constexpr RstCCITTCode kT4ExtendedMakeUpCodes[13] = {
    code(1792, "00000001000"),  code(1856, "00000001100"),  code(1920, "00000001101"),
    code(1984, "000000010010"), code(2048, "000000010011"), code(2112, "000000010100"),
    code(2176, "000000010101"), code(2240, "000000010110"), code(2304, "000000010111"),
    code(2368, "000000011100"), code(2432, "000000011101"), code(2496, "000000011110"),
    code(2560, "000000011111"),
};

// Eleven zeros and a one. The negative value keeps it apart from the run lengths it shares a table
// with. The extern declaration in the header gives it external linkage, which constexpr alone
// would not.
constexpr RstCCITTCode kT4EndOfLine = code(RST_CCITT_EOL_VALUE, "000000000001");

// T.4 Table 4: two-dimensional mode codes (value: a1 - b1 for the vertical modes).
constexpr RstCCITTCode kT4ModeCodes[9] = {
    code(-3, "0000010"), // VL3
    code(-2, "000010"),  // VL2
    code(-1, "010"),     // VL1
    code(0, "1"),        // V0
    code(1, "011"),      // VR1
    code(2, "000011"),   // VR2
    code(3, "0000011"),  // VR3
    code(RST_CCITT_MODE_HORIZONTAL, "001"),
    code(RST_CCITT_MODE_PASS, "0001"),
};

namespace {

// Adds the codes in order and stops at the first one the table refuses. Nothing is returned, as
// the callers are constructors or serve them; shared_table() asks valid() before it keeps a table.
void add_codes(RstHuffmanTable& table, const RstCCITTCode* codes, std::size_t n)
{
    for (std::size_t i = 0; i < n; ++i)
        if (!table.add(codes[i].value, codes[i].code, codes[i].length))
            return;
}

// Taking the arrays by reference to their exact size makes a swap of terminating and make-up codes
// a compile error. White and black arrays have the same types, though, so pairing the colours
// correctly is up to the constructors. A full table gets 64 + 27 + 13 + 1 = 105 codes.
void fill_run_table(RstHuffmanTable& table, const RstCCITTCode (&terminating)[64],
                    const RstCCITTCode (&make_up)[27])
{
    add_codes(table, terminating, 64);
    add_codes(table, make_up, 27);
    add_codes(table, kT4ExtendedMakeUpCodes, 13);
    // The single EOL code is passed as an array of one. It goes into the tables of both colours,
    // so a lookup for either colour's run can also find the EOL.
    add_codes(table, &kT4EndOfLine, 1);
}

// Returns the one instance kept in holder, building it on the first call. A failure leaves holder
// empty, so that call returns an empty pointer after the report and the next call tries again.
template <class Table>
RstCountedPtr<RstHuffmanTable> shared_table(RstCountedPtr<RstHuffmanTable>& holder, const char* message)
{
    // Covers both the test and the assignment, so two threads cannot each build the table. The
    // returned copy of holder is made before the lock is released, which matters because the
    // counts are not atomic.
    RstMutexLock lock(rst_ccitt_table_mutex());
    if (!holder) {
        Table* made = new (std::nothrow) Table;
        // A table that was allocated but is not valid is thrown away and reported like a failed
        // allocation; deleting a null pointer does nothing.
        if (made && made->valid())
            holder = RstCountedPtr<RstHuffmanTable>(made);
        else
            delete made;
        if (!holder)
            rst_report(RST_NO_MEMORY, message);
    }
    return holder;
}

// Does for decode tables what shared_table() does for code tables. The source comes as a function
// so that it is called only when the decode table has yet to be built. lut_bits and fill count on
// that call alone: later callers share the table already made, whatever fill they pass.
RstCountedPtr<RstDecodeHuffmanTable> shared_decode_table(RstCountedPtr<RstDecodeHuffmanTable>& holder,
                                                         RstCountedPtr<RstHuffmanTable> (*source)(),
                                                         int lut_bits, int fill, const char* message)
{
    // source() takes this same mutex while it is held here, so RstMutex has to let one thread lock
    // it twice.
    RstMutexLock lock(rst_ccitt_table_mutex());
    if (!holder) {
        // The local holder keeps the source table alive while the decode table is built from it.
        RstCountedPtr<RstHuffmanTable> table = source();
        if (table) {
            RstDecodeHuffmanTable* made = new (std::nothrow) RstDecodeHuffmanTable(*table, lut_bits, fill);
            if (made && made->lut && made->valid())
                holder = RstCountedPtr<RstDecodeHuffmanTable>(made);
            else
                delete made;
        }
        // If source() failed it has already reported, and this adds a report under the decode
        // accessor's name.
        if (!holder)
            rst_report(RST_NO_MEMORY, message);
    }
    return holder;
}

// Released at process exit, after every static user of the tables that was made before them.
RstCountedPtr<RstHuffmanTable> g_white;
RstCountedPtr<RstHuffmanTable> g_black;
RstCountedPtr<RstHuffmanTable> g_mode;
// The decode holders are defined after the holders of their source tables and so are destroyed
// before them.
RstCountedPtr<RstDecodeHuffmanTable> g_decode_white;
RstCountedPtr<RstDecodeHuffmanTable> g_decode_black;
RstCountedPtr<RstDecodeHuffmanTable> g_decode_mode;

} // namespace

RstMutex& rst_ccitt_table_mutex()
{
    // A function-local static is constructed on the first call, even when threads race to make it,
    // so static initialisers in other files can take the mutex without depending on initialisation
    // order.
    static RstMutex mutex;
    return mutex;
}

RstMHWhiteTable::RstMHWhiteTable()
{
    fill_run_table(*this, kT4WhiteTerminatingCodes, kT4WhiteMakeUpCodes);
}

RstMHBlackTable::RstMHBlackTable()
{
    fill_run_table(*this, kT4BlackTerminatingCodes, kT4BlackMakeUpCodes);
}

// Mode codes form a table of their own, without run lengths or the EOL, because their bits overlap
// with run codes: 011 is offset 1 here and a black run of 4 in the black table.
RstMRModeTable::RstMRModeTable()
{
    add_codes(*this, kT4ModeCodes, 9);
}

RstCountedPtr<RstHuffmanTable> RstCCITTBWTables::mh_white_table()
{
    return shared_table<RstMHWhiteTable>(g_white, "RstCCITTBWTables::mh_white_table()");
}

RstCountedPtr<RstHuffmanTable> RstCCITTBWTables::mh_black_table()
{
    return shared_table<RstMHBlackTable>(g_black, "RstCCITTBWTables::mh_black_table()");
}

RstCountedPtr<RstHuffmanTable> RstCCITTBWTables::mr_mode_table()
{
    return shared_table<RstMRModeTable>(g_mode, "RstCCITTBWTables::mr_mode_table()");
}

// Twelve bits fit the longest codes of the white table, which are the EOL and most extended
// make-up codes; the codes particular to white stop at 9 bits.
RstCountedPtr<RstDecodeHuffmanTable> RstDecodeCCITTBWTables::white_huffman_table(int fill)
{
    return shared_decode_table(g_decode_white, &RstCCITTBWTables::mh_white_table, 12, fill,
                               "RstDecodeCCITTBWTables::white_huffman_table()");
}

// One bit more than for white, because the black make-up codes from 512 upwards have 13 bits: 512
// is 0000001101100.
RstCountedPtr<RstDecodeHuffmanTable> RstDecodeCCITTBWTables::black_huffman_table(int fill)
{
    return shared_decode_table(g_decode_black, &RstCCITTBWTables::mh_black_table, 13, fill,
                               "RstDecodeCCITTBWTables::black_huffman_table()");
}

// Seven bits fit the longest mode codes, those for the offsets -3 and 3.
RstCountedPtr<RstDecodeHuffmanTable> RstDecodeCCITTBWTables::mode_huffman_table(int fill)
{
    return shared_decode_table(g_decode_mode, &RstCCITTBWTables::mr_mode_table, 7, fill,
                               "RstDecodeCCITTBWTables::mode_huffman_table()");
}
