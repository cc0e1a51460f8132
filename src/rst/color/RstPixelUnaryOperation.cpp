#include "color/RstPixelUnaryOperation.h"

#include <algorithm>
#include <cstring>
#include <new>

void rst_complement_bytes(unsigned char* row, std::size_t n)
{
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        std::uint64_t w;
        std::memcpy(&w, row + i, 8);
        w = ~w;
        std::memcpy(row + i, &w, 8);
    }
    for (; i < n; ++i)
        row[i] = static_cast<unsigned char>(~row[i]);
}

RstRead* RstPixelNot::create(RstRead* upstream)
{
    RstCreateGuard guard(upstream);
    if (!upstream) {
        rst_report(RST_INVALID_ARGUMENT, "RstPixelNot::create()");
        return nullptr;
    }
    const RstHeader h(*upstream);
    if (h.colormap || (h.encode_type != RST_ENCODE_RAW && h.encode_type != RST_ENCODE_RLE)) {
        rst_report(RST_UNSUPPORTED_OPTION, "RstPixelNot::create()");
        return nullptr;
    }
    if (h.encode_type == RST_ENCODE_RLE) {
        RstRead* r = RstPixelNotRLE::create(upstream);
        if (r)
            guard.dismiss();
        return r;
    }
    return rst_create_end(new (std::nothrow) RstPixelNot(upstream), guard);
}

int RstPixelNot::read(unsigned char* line)
{
    const int n = upstream()->read(line);
    if (n <= 0 || std::uint32_t(n) != row_bytes_)
        return 0;
    rst_complement_bytes(line, std::size_t(n));
    return n;
}

RstRead* RstPixelNotRLE::create(RstRead* upstream)
{
    RstCreateGuard guard(upstream);
    if (!upstream) {
        rst_report(RST_INVALID_ARGUMENT, "RstPixelNotRLE::create()");
        return nullptr;
    }
    const RstHeader h(*upstream);
    if (h.encode_type != RST_ENCODE_RLE || h.bits_per_sample != 1 || h.samples_per_pixel != 1) {
        rst_report(RST_UNSUPPORTED_INPUT, "RstPixelNotRLE::create()");
        return nullptr;
    }
    return rst_create_end(new (std::nothrow) RstPixelNotRLE(upstream), guard);
}

bool RstPixelNotRLE::initiate()
{
    const RstHeader h(*upstream());
    last_ = h.width > 0 ? h.width - 1 : -1;
    const std::size_t records = (std::size_t(row_bytes_) + 7) / 8 + 1;
    Run* p = new (std::nothrow) Run[records];
    if (!p || row_bytes_ > 0x7FFFFFF0u) {
        delete[] p;
        rst_report(RST_NO_MEMORY, "RstPixelNotRLE::initiate()");
        return false;
    }
    runs_.reset(p);
    return true;
}

int RstPixelNotRLE::read(unsigned char* line)
{
    const int n = upstream()->read(reinterpret_cast<unsigned char*>(runs_.get()));
    if (n <= 0 || row_bytes_ < 8)
        return 0;
    // The runs up to the end mark, as the run decoder lays them: a start below 0 at 0, a run ending
    // before it starts dropped. A damaged line whose runs are out of order is put in order first.
    Run* runs = runs_.get();
    const std::size_t records = std::min<std::size_t>(std::size_t(n), row_bytes_) / 8;
    std::size_t count = 0;
    bool ordered = true;
    for (std::size_t i = 0; i < records; ++i) {
        Run r = runs[i];
        if (r.start == -1)
            break;
        if (r.start < 0)
            r.start = 0;
        if (r.end < r.start)
            continue;
        if (count > 0 && r.start < runs[count - 1].start)
            ordered = false;
        runs[count++] = r;
    }
    if (!ordered)
        std::sort(runs, runs + count, [](const Run& a, const Run& b) { return a.start < b.start; });

    // Room for the runs written before the end mark.
    const std::size_t room = (row_bytes_ - 8) / 8;
    std::size_t written = 0;
    auto put = [&](std::int64_t a, std::int64_t b) {
        if (written < room) {
            const std::int32_t pair[2] = {std::int32_t(a), std::int32_t(b)};
            std::memcpy(line + written * 8, pair, 8);
            ++written;
        }
    };
    const std::int64_t last = last_;
    std::int64_t next = 0; // first column not yet covered by a run
    for (std::size_t i = 0; i < count && next <= last; ++i) {
        if (runs[i].start > next)
            put(next, std::min<std::int64_t>(runs[i].start - 1, last));
        next = std::max<std::int64_t>(next, std::int64_t(runs[i].end) + 1);
    }
    if (next <= last)
        put(next, last);
    const std::int32_t mark[2] = {-1, -1};
    std::memcpy(line + written * 8, mark, 8);
    return int((written + 1) * 8);
}
