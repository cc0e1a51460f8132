// The chain a transfer builds over its reader, one stage after another.
#pragma once

#include "RSTHelperFrame.h"

#include "codec/RstDecodeCCITT.h"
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

// Whether the warning a row's read left means the row is not the file's: its data ended (3) or broke off
// (4), or a fax strip lost lines (an EOL inside a line, an end marker before the last line).
inline bool rsthelper_row_damaged(int code)
{
    return code == RST_WARN_DATA_ENDED || code == RST_WARN_RESYNC || code == RST_CCITT_LINE_EOL_RESYNC ||
           code == RST_CCITT_LINE_END_MARKER;
}

// One step of a transfer's rows: `step` reads a row (or a file writer writes what it pulls) with the last
// status code cleared first, so that only what the step reports is seen. A step that met a damaged row
// stops the transfer: `failure` gets the I/O failure mapped (145) with the status line named `name`, and
// no row of the step may be handed over. Returns what the step returned.
template <class Step>
int rsthelper_pull_rows(const char* name, int& failure, Step&& step)
{
    if (RstStatusHolder* holder = RstStatusHolder::instance())
        holder->exchange_code(RST_OK);
    const int n = step();
    failure = 0;
    if (rsthelper_row_damaged(rst_last_code()))
        failure = _RSTHelperStatusErrorCode(RST_IO, RSTHELPER_ERR_RASTER, name);
    return n;
}
