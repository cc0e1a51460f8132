// A colormap: bits per component, components per entry, entry count and the packed entries, laid out
// like one uncoded line of entry-count pixels (components of an entry together, MSB first).
#pragma once

#include <cstdint>

#include "core/RstPtr.h"

class RstColormap {
public:
    // Stores the counts and allocates zeroed entries (-1 "RstColormap::init()" when that fails).
    RstColormap(int bits, int components, int entries);
    // The same, then copies packed_size() bytes from bytes (when the entries exist).
    RstColormap(int bits, int components, int entries, const unsigned char* bytes);
    virtual ~RstColormap();
    RstColormap(const RstColormap&) = delete;
    RstColormap& operator=(const RstColormap&) = delete;

    // Stores the counts and allocates the entries; on failure (or counts whose size cannot be held)
    // reports -1 "RstColormap::init()" and leaves the entries null.
    void init(int bits, int components, int entries);

    // Same object, or same counts and the same used bits of the entries.
    bool operator==(const RstColormap& other) const;
    bool operator!=(const RstColormap& other) const { return !(*this == other); }

    int bits_per_component() const { return bits_; }
    int components_per_entry() const { return components_; }
    int entry_count() const { return entries_; }
    // (bits x components x entries + 7) / 8, or 0 for counts that cannot be held.
    std::int64_t packed_size() const;
    unsigned char* entries() { return data_.get(); }
    const unsigned char* entries() const { return data_.get(); }

private:
    std::int64_t total_bits() const;

    int bits_ = 0;
    int components_ = 0;
    int entries_ = 0;
    RstArrayPtr<unsigned char> data_;
};

using RstColormapPtr = RstCountedPtr<RstColormap>;
