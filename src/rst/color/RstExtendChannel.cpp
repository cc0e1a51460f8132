#include "color/RstExtendChannel.h"

#include <new>

#include "color/CtChannel.h"

namespace {

constexpr const char* kCreate = "RstExtendChannel::create()";

} // namespace

RstRead* RstExtendChannel::create(RstRead* upstream, unsigned offset, unsigned total, RstColorType* type)
{
    RstCreateGuard guard(upstream);
    if (!upstream) {
        rst_report(RST_INVALID_ARGUMENT, kCreate);
        return nullptr;
    }
    const RstColorAttributes in(upstream);
    const std::uint64_t c = in.channels() > 0 ? unsigned(in.channels()) : 0;
    // The input's channels are a run of the output's.
    const CtChannelRun run = ct_channel_run(offset, c, total);
    if (run == CT_RUN_ALL)
        return rst_create_end(upstream, guard);
    if (run == CT_RUN_OUTSIDE) {
        rst_report(RST_INVALID_ARGUMENT, kCreate);
        return nullptr;
    }
    const int m = int(c), n = int(total), o = int(offset);
    ColorTransformer* t = nullptr;
    const int f = in.sample_format(), b = in.bits();
    if (f == 0 && b == 1)
        t = new (std::nothrow) CtExtendChannel<UIntNBit<1>>(m, n, o);
    else if (f == 0 && b == 8)
        t = new (std::nothrow) CtExtendChannel<UIntNBit<8>>(m, n, o);
    else if (f == 0 && b == 16)
        t = new (std::nothrow) CtExtendChannel<UIntNBit<16>>(m, n, o);
    else if (f == 2 && b == 32)
        t = new (std::nothrow) CtExtendChannel<float>(m, n, o);
    else if (f == 2 && b == 64)
        t = new (std::nothrow) CtExtendChannel<double>(m, n, o);
    else {
        rst_report(RST_UNSUPPORTED_OPTION, kCreate);
        return nullptr;
    }
    return create_stage<RstExtendChannel>(upstream, t, type, guard);
}
