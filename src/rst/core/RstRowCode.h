// The row code: the calling thread's last status code as the stages that deliver rows reported it. Every
// report sets it with the last code, and RstStatusHolder::exchange_code sets both, except a header warning:
// a report that a header's fields were adjusted leaves it. A header warning's number may also be a row's
// fault (a TIFF writer's adjusted strip and a fax strip's early end marker are both 202), so whoever judges
// rows reads this code rather than the last one.
#pragma once

// Reports a warning (code > 0) that a header's fields were adjusted, as any warning is reported (messager,
// last code), leaving the row code.
int rst_report_header_warning(int code, const char* message);

// The calling thread's row code, or 1 when there is no holder.
int rst_last_row_code();

// Stores a new row code for the calling thread, leaving the last code, and returns the previous row code.
int rst_exchange_row_code(int code);
