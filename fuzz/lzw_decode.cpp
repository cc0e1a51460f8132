// Fuzz target of the LZW decoder module.
//
// Input: byte 0 bit 0 selects the TIFF flavour (else GIF sub-blocks), bit 1 least significant bit first,
// bit 2 a restart; byte 1 the minimum code size (mod 10: sizes 0 and 9 must be refused); bytes 2-3 the row
// bytes (mod 1024, plus 1, big-endian); byte 4 the rows (mod 64, plus 1); the rest is the coded data. Every
// row must succeed or fail with -3, and once a row failed every later one fails too. With the restart, the
// decoder is then started over at the middle of the data and must give the rows and results a new decoder
// of the second half gives.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/ByteArrayStorage.h"
#include "core/RstStatus.h"
#include "rle_line_check.h"
#include "tarvel/LzwDecoderModule.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 5)
        return 0;
    fuzz::quiet_status();
    const bool tiff = data[0] & 1;
    const int bit_order = data[0] >> 1 & 1;
    const int code_size = data[1] % 10;
    const int row_bytes = 1 + ((data[2] << 8 | data[3]) % 1024);
    const int rows = 1 + data[4] % 64;
    ByteArrayInputStorage storage(data + 5, static_cast<int>(size - 5));
    MondrelStream* s = rstCreateStreamByMondrelInputStorage(&storage);
    const CmodImageHeader h{row_bytes, rows, 0x80048, 0x00010200, nullptr};
    CmodModule* m = lzw_decoder_new(s, 0, rows, &h, row_bytes, code_size, tiff ? LZW_TYPE_TIFF : LZW_TYPE_GIF,
                                    bit_order);
    if ((code_size < 1 || code_size > 8) != (m->status == -2))
        __builtin_trap();
    if (m->status > 0) {
        std::vector<std::uint8_t> row(static_cast<std::size_t>(row_bytes));
        bool failed = false;
        for (int y = 0; y < rows; ++y) {
            const std::int32_t r = m->line(m, row.data());
            if ((r != 1 && r != -3) || (failed && r != -3))
                __builtin_trap();
            failed = r != 1;
        }
        if (data[0] & 4) {
            const int half = static_cast<int>(size - 5) / 2;
            if (s->seek(s->context, half, 0) != 0 || lzw_decoder_restart(m) != 1)
                __builtin_trap();
            ByteArrayInputStorage rest(data + 5 + half, static_cast<int>(size - 5) - half);
            MondrelStream* t = rstCreateStreamByMondrelInputStorage(&rest);
            CmodModule* fresh = lzw_decoder_new(t, 0, rows, &h, row_bytes, code_size,
                                                tiff ? LZW_TYPE_TIFF : LZW_TYPE_GIF, bit_order);
            std::vector<std::uint8_t> other(row.size());
            for (int y = 0; y < rows; ++y)
                if (m->line(m, row.data()) != fresh->line(fresh, other.data()) || row != other)
                    __builtin_trap();
            fresh->free(fresh);
            t->close(t);
        }
    }
    m->free(m);
    s->close(s);
    return 0;
}
