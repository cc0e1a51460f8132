// The chain a transfer builds over its reader, one stage after another.
#pragma once

#include "RSTHelperFrame.h"

#include "core/RstRead.h"
#include "core/RstRowCode.h"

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

// One step of a transfer's rows: `step` reads a row (or a file writer writes what it pulls) from `rows_of`,
// the chain's last stage (null before it is made), with this thread's last status code cleared first, so
// that only what the step reports is seen, whatever other threads' transfers report meanwhile. A step whose
// stages report that its rows are not the file's (rst_rows_not_from_data of the row code: a writer's header
// warning of the same number does not count), or whose chain was told so while it was made (a reader that
// decodes its whole page when it is made: RstRoot::create_row_code), stops the transfer: `failure` gets the
// I/O failure mapped (145) with the status line named `name`, and no row of the step may be handed over.
// Returns what the step returned.
template <class Step>
int rsthelper_pull_rows(const char* name, int& failure, RstRoot* rows_of, Step&& step)
{
    if (RstStatusHolder* holder = RstStatusHolder::instance())
        holder->exchange_code(RST_OK);
    const int n = step();
    if (rsthelper_step_hook)
        rsthelper_step_hook();
    failure = 0;
    if (rst_rows_not_from_data(rst_last_row_code()) || (rows_of && rows_of->create_row_code() != RST_OK))
        failure = _RSTHelperStatusErrorCode(RST_IO, RSTHELPER_ERR_RASTER, name);
    return n;
}
