/*
 * Clones the two JBIG encoder options by copy construction, so a caller holding only the base type
 * gets every field; null after reporting RST_NO_MEMORY.
 */
#include "codec/RstJBIGOption.h"

#include <new>

#include "core/RstStatus.h"

RstCodingOption* RstEncodeJBIGT85Option::clone() const
{
    auto* copy = new (std::nothrow) RstEncodeJBIGT85Option(*this);
    if (!copy)
        rst_report(RST_NO_MEMORY, "RstEncodeJBIGT85Option::clone()");
    return copy;
}

RstCodingOption* RstEncodeJBIGT43Option::clone() const
{
    auto* copy = new (std::nothrow) RstEncodeJBIGT43Option(*this);
    if (!copy)
        rst_report(RST_NO_MEMORY, "RstEncodeJBIGT43Option::clone()");
    return copy;
}
