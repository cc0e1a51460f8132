#include "color/RstSelectChannel.h"

#include <new>

#include "color/CtChannel.h"

namespace {

constexpr const char* kCreate = "RstSelectChannel::create()";

} // namespace

RstRead* RstSelectChannel::create(RstRead* upstream, int channel, RstColorType* type)
{
    return create(upstream, static_cast<unsigned>(channel), 1u, type);
}

RstRead* RstSelectChannel::create(RstRead* upstream, unsigned first, unsigned count, RstColorType* type)
{
    RstCreateGuard guard(upstream);
    if (!upstream) {
        rst_report(RST_INVALID_ARGUMENT, kCreate);
        return nullptr;
    }
    const RstColorAttributes in(upstream);
    const std::uint64_t c = in.channels() > 0 ? unsigned(in.channels()) : 0;
    const CtChannelRun run = ct_channel_run(first, count, c);
    if (run == CT_RUN_ALL)
        return rst_create_end(upstream, guard);
    if (run == CT_RUN_OUTSIDE) {
        rst_report(RST_INVALID_ARGUMENT, kCreate);
        return nullptr;
    }
    const int m = int(c), n = int(count), f = int(first);
    ColorTransformer* t = nullptr;
    if (in.sample_format() == 0 && in.bits() == 1)
        t = new (std::nothrow) CtSelectChannel<UIntNBit<1>>(m, n, f);
    else if (in.sample_format() == 0 && in.bits() == 8)
        t = new (std::nothrow) CtSelectChannel<UIntNBit<8>>(m, n, f);
    else if (in.sample_format() == 0 && in.bits() == 16)
        t = new (std::nothrow) CtSelectChannel<UIntNBit<16>>(m, n, f);
    else {
        rst_report(RST_UNSUPPORTED_OPTION, kCreate);
        return nullptr;
    }
    return create_stage<RstSelectChannel>(upstream, t, type, guard);
}
