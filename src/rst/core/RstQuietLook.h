// A quiet look that can tell what it held back. RstQuietReports holds back every report of its thread, so
// that damage which only means "not this format" returns instead of unwinding; RstQuietLook is such a scope
// that also keeps the first error held back while it lives (inner scopes' included), so that its caller can
// tell an answer ("no such page", -206) from a look that could not be made (memory that ran out, -1).
#pragma once

#include "core/RstStatus.h"

class RstQuietLook {
public:
    RstQuietLook();
    ~RstQuietLook();
    RstQuietLook(const RstQuietLook&) = delete;
    RstQuietLook& operator=(const RstQuietLook&) = delete;

    // The first error (code <= 0) held back since this look began, or 1 when none was.
    int held_error() const;

private:
    int outer_held_; // the enclosing look's first held error, put back (or passed on) at the end
    RstQuietReports quiet_;
};
