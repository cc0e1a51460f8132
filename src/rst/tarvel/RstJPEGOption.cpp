#include "tarvel/RstJPEGOption.h"

#include <new>

#include "core/RstStatus.h"
#include "tarvel/JpcTables.h"

bool RstJPEGTypes::sampling_divisors(std::uint32_t code, int h[3], int v[3])
{
    if (code != kSampling444 && code != kSampling422 && code != kSampling420 && code != kSampling411)
        return false;
    for (int i = 0; i < 3; ++i) {
        h[i] = static_cast<int>(code >> (28 - 4 * i)) & 0xF;
        v[i] = static_cast<int>(code >> (12 - 4 * i)) & 0xF;
    }
    return true;
}

template <class T, int N>
RstBlock<T, N>::RstBlock() : values_(new (std::nothrow) T[N * N]()), owner_(true)
{
    if (!values_)
        rst_report(RST_NO_MEMORY, "RstBlock::RstBlock()");
}

template class RstBlock<unsigned int, 8>;

namespace {

template <class V>
void fill_qtable(RstJPEGQTable& t, const V* values, bool zigzag)
{
    if (!t.data())
        return;
    for (int j = 0; j < 64; ++j)
        t[zigzag ? kJpcZigZag[j] : j] = values[j];
}

} // namespace

RstJPEGQTable::RstJPEGQTable(const std::uint8_t* values, bool zigzag) { fill_qtable(*this, values, zigzag); }

RstJPEGQTable::RstJPEGQTable(const std::uint16_t* values, bool zigzag) { fill_qtable(*this, values, zigzag); }

RstJPEGQTableArray::RstJPEGQTableArray(int n)
{
    try {
        tables.resize(static_cast<std::size_t>(n < 0 ? 0 : n));
    } catch (const std::bad_alloc&) {
        rst_report(RST_NO_MEMORY, "RstJPEGQTableArray::RstJPEGQTableArray()");
    }
}

RstJPEGOption::RstJPEGOption(const RstJPEGTableSet* table_set, RstColorType* color_type,
                             std::int32_t reserved, std::int32_t line_limit)
    : reserved(reserved), line_limit(line_limit), color_type(color_type)
{
    if (!table_set)
        return;
    RstJPEGTableSet* copy = nullptr;
    try {
        copy = new RstJPEGTableSet(*table_set);
    } catch (const std::bad_alloc&) {
    }
    tables = RstCountedPtr<RstJPEGTableSet>(copy);
    if (!tables)
        rst_report(RST_NO_MEMORY, "RstJPEGOption::RstJPEGOption()");
}

RstCodingOption* RstJPEGOption::clone() const
{
    auto* c = new (std::nothrow) RstJPEGOption(nullptr, color_type, reserved, line_limit);
    if (!c) {
        rst_report(RST_NO_MEMORY, "RstJPEGOption::clone()");
        return nullptr;
    }
    c->tables = tables;
    return c;
}

RstEncodeJPEGOption::RstEncodeJPEGOption(std::int32_t quality, std::uint32_t sampling)
    : quality(quality), sampling(sampling)
{
}

RstCodingOption* RstEncodeJPEGOption::clone() const
{
    auto* c = new (std::nothrow) RstEncodeJPEGOption(quality, sampling);
    if (!c) {
        rst_report(RST_NO_MEMORY, "RstEncodeJPEGOption::clone()");
        return nullptr;
    }
    c->reserved = reserved;
    c->line_limit = line_limit;
    c->tables = tables;
    c->color_type = color_type;
    c->filter_mode = filter_mode;
    return c;
}

RstWriteJPEGOption::RstWriteJPEGOption(std::int32_t x_dpi, std::int32_t y_dpi, std::int32_t quality,
                                       std::uint32_t sampling)
    : RstEncodeJPEGOption(quality, sampling), x_dpi(x_dpi), y_dpi(y_dpi)
{
}
