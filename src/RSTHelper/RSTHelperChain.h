// The chain a transfer builds over its reader, one stage after another.
#pragma once

#include "RSTHelperFrame.h"

#include "core/RstRead.h"

// Puts what `make` builds over the chain's last stage in its place. A stage factory takes its input and
// leaves it to its holder when it fails, so the chain keeps it then; nothing made reports -3 with `text`
// (and the report throws).
template <class Make>
void rsthelper_chain(RstEndPtr<RstRead>& chain, Make&& make, const char* text)
{
    RstRead* next = make(chain.get());
    if (!next)
        rsthelper_not_made(text);
    chain.release();
    chain.reset(next);
}

// The same inside a builder that was handed its input: on failure nothing is ended here, the stages
// already built hang on the input, and its holder's end takes them with it.
template <class Make>
void rsthelper_chain(RstRead*& chain, Make&& make, const char* text)
{
    RstRead* next = make(chain);
    if (!next)
        rsthelper_not_made(text);
    chain = next;
}

// The chain's header.
inline RstHeader rsthelper_header(RstRead* reader)
{
    RstHeader h;
    reader->header(h);
    return h;
}
