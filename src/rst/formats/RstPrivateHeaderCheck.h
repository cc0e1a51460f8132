// The pattern by which the format probes hand on a header they just parsed.
#pragma once

#include "core/RstStatus.h"

// status_of(h) gives the header's status: 1 returns the header; a warning is reported with text and the
// header returned; -12 (not this format) releases it without a report; any other status is reported with
// text and the header released. Null (no memory for the header) reports -1 with text. Null in every case but
// the first two.
template <class H, class StatusOf>
H* rst_check_private_header(H* h, const char* text, StatusOf status_of)
{
    if (!h) {
        rst_report(RST_NO_MEMORY, text);
        return nullptr;
    }
    const int status = status_of(h);
    if (status == RST_OK)
        return h;
    if (status > 0) {
        rst_report(status, text);
        return h;
    }
    h->release();
    if (status != RST_NOT_THIS_FORMAT)
        rst_report(status, text);
    return nullptr;
}
