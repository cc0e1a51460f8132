/*
 * Turns a one-line input into colormap entries by handing the map's own entry array to a memory
 * writer as its buffer. A map of the right shape is refilled in place; otherwise a new one is put
 * into the caller's pointer first.
 */
#include "core/RstWriteColormap.h"

#include <new>

#include "core/RstWriteMemory.h"

RstWrite* RstWriteColormap::create(RstRead* input, RstCountedPtr<RstColormap>& target)
{
    RstCreateGuard guard(input);
    if (!input) {
        rst_report(RST_INVALID_ARGUMENT, "RstWriteColormap::create()");
        return nullptr;
    }
    RstHeader h(*input);
    if (h.colormap || h.height != 1) {
        rst_report(RST_UNSUPPORTED_INPUT, "RstWriteColormap::create()");
        return nullptr;
    }
    RstColormap* map = target.get();
    if (!map || map->bits_per_component() != h.bits_per_sample
        || map->components_per_entry() != h.samples_per_pixel || map->entry_count() != h.width) {
        auto* fresh = new (std::nothrow) RstColormap(h.bits_per_sample, h.samples_per_pixel, h.width);
        // Held before the check, so a map whose entry array is missing is released on return.
        RstCountedPtr<RstColormap> held(fresh);
        if (!held || !held->entries()) {
            rst_report(RST_NO_MEMORY, "RstWriteColormap::create()");
            return nullptr;
        }
        target = held;
        map = target.get();
    }
    // One line serves as both stride and capacity below, so the single row must fill the packed
    // entries exactly.
    std::int64_t line = h.line_bytes64();
    if (map->packed_size() != line || line < 1) {
        rst_report(RST_UNSUPPORTED_INPUT, "RstWriteColormap::create()");
        return nullptr;
    }
    // The input stays held by this create until the memory writer has taken it over.
    RstWrite* w = RstWriteMemory::create(input, map->entries(), static_cast<int>(line), static_cast<int>(line));
    if (w)
        guard.dismiss();
    return w;
}
