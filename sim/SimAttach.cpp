// The entry point through which the USB device layer attaches the configured scanners when a
// process opens a port before anything was attached.
#include "SimConfig.h"

#include <cstdio>

extern "C" __attribute__((visibility("default"))) int scan_sim_attach_default()
{
    std::string error;
    auto made = sim::install_from_environment(&error);
    if (!error.empty()) std::fprintf(stderr, "simulated scanner: %s\n", error.c_str());
    return static_cast<int>(made.size());
}
