/*
 * Supplies the value sizes, strip lists and dpi figures that the tag code builds on. A directory
 * entry uses the size to decide whether its value fits in the entry, so an unknown type code,
 * whose size is 0, counts as in line.
 */
#include "tiff/RstTIFFTypes.h"

#include <algorithm>

unsigned rst_tiff_field_size(std::uint32_t type)
{
    switch (type) {
    case RstTIFFTypes::BYTE:
    case RstTIFFTypes::ASCII:
    case RstTIFFTypes::SBYTE:
    case RstTIFFTypes::UNDEFINED:
        return 1;
    case RstTIFFTypes::SHORT:
    case RstTIFFTypes::SSHORT:
        return 2;
    case RstTIFFTypes::LONG:
    case RstTIFFTypes::SLONG:
    case RstTIFFTypes::FLOAT:
    case RstTIFFTypes::IFD:
        return 4;
    case RstTIFFTypes::RATIONAL:
    case RstTIFFTypes::SRATIONAL:
    case RstTIFFTypes::DOUBLE:
        return 8;
    default:
        return 0;
    }
}

RstTileSpecArray::RstTileSpecArray(const std::vector<std::uint32_t>& offsets,
                                   const std::vector<std::uint32_t>& byte_counts, std::uint32_t width,
                                   const std::vector<std::uint32_t>& rows)
{
    // The shortest list bounds the loop, so no index runs past a list: 3 offsets, 3 counts and 2
    // row values give 2 records.
    std::size_t n = std::min({offsets.size(), byte_counts.size(), rows.size()});
    reserve(n);
    for (std::size_t i = 0; i < n; ++i)
        push_back(RstTileSpec{byte_counts[i], width, rows[i], offsets[i]});
}

unsigned rst_tiff_resolution_dpi(std::uint32_t unit, const RstRational& resolution)
{
    if (resolution.denominator == 0)
        return 0;
    double v = static_cast<double>(resolution.numerator) / static_cast<double>(resolution.denominator);
    if (unit == 2)
        return static_cast<unsigned>(v + 0.5);
    // A metre has about 39.37 inches, so 118 dots per centimetre come to 299.72 per inch, which
    // rounds to 300.
    if (unit == 3)
        return static_cast<unsigned>(v * 100.0 / 39.37007874015748 + 0.5);
    return 0;
}
