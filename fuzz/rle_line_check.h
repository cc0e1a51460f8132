// Shared by the fuzz targets that read RLE lines: a line must be well formed or the target traps.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "core/RstRead.h"
#include "core/RstStatus.h"

namespace fuzz {

// An observer that records instead of throwing, so a target runs on past every report.
class QuietObserver : public RstObserver {
public:
    int notify(const void*, const int& code, const char*) override { return code; }
};

// Puts a QuietObserver in place once per process (the observer it replaces is freed) and clears the last
// code, so that every input starts from a clean status.
inline void quiet_status()
{
    static const bool installed = [] {
        delete RstStatusHolder::instance()->set_observer(new QuietObserver);
        return true;
    }();
    (void)installed;
    RstStatusHolder::instance()->exchange_code(RST_OK);
}

// The last code, cleared for what comes next.
inline int take_code()
{
    RstStatusHolder* holder = RstStatusHolder::instance();
    return holder ? holder->exchange_code(RST_OK) : RST_OK;
}

// Warnings 3 and 4: the data ended or broke off, and the rows from there on are blank.
inline bool data_broke(int code)
{
    return code == RST_WARN_DATA_ENDED || code == RST_WARN_RESYNC;
}

// Reads one row as a real caller does: false when nothing came or the row reports that the data ended or
// broke off, or an error, after which a caller stops.
inline bool read_row(RstRead* reader, unsigned char* line)
{
    take_code();
    if (reader->read(line) <= 0)
        return false;
    const int code = take_code();
    return code > 0 && !data_broke(code);
}

// How many of `lines` rows a real caller reads from a reader just made: one when making it (which may read
// ahead) already reported that the data ended or broke off, to try the row it then delivers.
inline int rows_to_read(int lines)
{
    return data_broke(take_code()) ? 1 : lines;
}

// Reads up to `lines` rows of reader (a row of at most 16 MiB, and rows of at most 64 MiB in all), `passes`
// times with a reset between, then ends it; nothing for a null reader. A pass stops at the first row read_row
// refuses.
inline void read_and_end(RstRead* reader, int lines = 4096, int passes = 1)
{
    if (!reader)
        return;
    lines = rows_to_read(lines);
    const int row = reader->row_bytes();
    if (row > 0 && row <= (1 << 24)) {
        lines = std::min(lines, std::max(1, (1 << 26) / row));
        std::vector<unsigned char> line(static_cast<std::size_t>(row));
        for (int pass = 0; pass < passes; ++pass) {
            for (int n = 0; n < lines && read_row(reader, line.data()); ++n) {
            }
            reader->reset();
        }
    }
    reader->end();
}

// A line of bytes bytes inside row_bytes: ascending runs with gaps, inside the width, then the end mark.
inline void check_rle_line(const std::int32_t* runs, int bytes, int row_bytes, int width)
{
    if (bytes < 8 || bytes > row_bytes || bytes % 8 != 0)
        __builtin_trap();
    const int n = bytes / 8 - 1;
    std::int32_t last = -2;
    for (int i = 0; i < n; ++i) {
        const std::int32_t s = runs[2 * i], e = runs[2 * i + 1];
        if (s <= last + 1 || e < s || e >= width)
            __builtin_trap();
        last = e;
    }
    if (runs[2 * n] != -1)
        __builtin_trap();
}

} // namespace fuzz
