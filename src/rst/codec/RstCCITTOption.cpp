/*
 * Makes heap copies of coding options: each clone() hands its concrete type to clone_option(),
 * whose copy construction keeps the derived fields and whose nothrow allocation turns failure into
 * a reported null.
 */
#include "codec/RstCCITTOption.h"

#include <new>

#include "core/RstStatus.h"

namespace {
template <class T>
RstCodingOption* clone_option(const T& option, const char* message)
{
    T* copy = new (std::nothrow) T(option);
    if (!copy)
        rst_report(RST_NO_MEMORY, message);
    return copy;
}
} // namespace

RstCodingOption* RstMMROption::clone() const
{
    return clone_option(*this, "RstMMROption::clone()");
}

RstCodingOption* RstMHOption::clone() const
{
    return clone_option(*this, "RstMHOption::clone()");
}

RstCodingOption* RstMROption::clone() const
{
    return clone_option(*this, "RstMROption::clone()");
}
