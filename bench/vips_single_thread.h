// libvips set up the same way for every benchmark that runs beside it.
#pragma once

#include <vips/vips.h>

namespace bench {

// libvips on one thread without its operation cache, so that each run computes the whole page. That thread
// is a worker of libvips', not the caller's: the benchmarks beside libvips measure the process's CPU time
// (MeasureProcessCPUTime) on both sides.
inline void init_vips_single_threaded(const char* argv0)
{
    if (VIPS_INIT(argv0))
        vips_error_exit(nullptr);
    vips_concurrency_set(1);
    vips_cache_set_max(0);
}

} // namespace bench
