// Conversions between the escape records (DaiEscape.h) and the scanner's pages and data blocks
// (ScanProtocol.h). None does I/O. A record field that a conversion does not name keeps what the
// caller sent, and so do the bits of a flag word that it does not name.
#pragma once

#include "CScanAPI.h"
#include "DaiEscape.h"

// Value maps, both directions unless the name says otherwise.
DWORD unit_map(DWORD unit);       // 0, 1 kept; anything else 2
DWORD divisor_map(DWORD divisor); // 10, 100 kept; anything else 1
DWORD keep_1_to(DWORD value, DWORD k); // 1..k kept; anything else 0
BYTE image_type_to_window(BYTE type);
BYTE image_type_from_window(BYTE type);
BYTE data_format_to_window(BYTE format);
BYTE data_format_from_window(BYTE format);

// Action fields A to D of action page byte 3 and E of byte 4 (bits 7-4) as the flags word's bits
// 0-11. `e_limit` is the largest E kept (4, or 3 for DaiOpenInfo).
DWORD action_flags_from_page(const BYTE* page, DWORD e_limit);
// Bytes 3 and 4 of an action page from the flags word.
void action_flags_to_page(DWORD flags, BYTE* page);

// Unit page (8 bytes) -> unit and divisor.
void setCommandUnitPage(const BYTE* page, DWORD& unit, DWORD& divisor);
// Unit and divisor -> unit page.
void createCommandUnitPage(DWORD unit, DWORD divisor, BYTE* page);
// The mode page (56 bytes) as written: zeros except its code, length and the two resolutions.
void createCommandModePage(DWORD resolution_x, DWORD resolution_y, BYTE* page);

// Action page -> IIT mode and action fields A to E (bits 0-9) of DaiOpenInfo.
void setCommandActionFlags(const BYTE* page, DaiOpenInfo& info);
// Mode page -> the resolutions, flags, settings and limits of DAI_INFORMATION.
void setCommandModePage(const BYTE* page, DAI_INFORMATION& info);
// Action page -> DaiActionBlock.
void setCommandActionParam(const BYTE* page, DaiActionBlock& block);
// DaiActionBlock -> action page (16 bytes), and `request` set up to send it.
void createCommandActionPage(const DaiActionBlock& block, BYTE* page, DeviceCommandRequest& request);
// Window as the scanner answers it (105 bytes) -> DAI_WINDOWPARAM.
void setCommandWindowParam(const BYTE* window, DAI_WINDOWPARAM& record);
// DAI_WINDOWPARAM -> window as the scanner takes it (84 bytes).
void createCommandWindow(const DAI_WINDOWPARAM& record, BYTE* window);
// Information blocks -> their records.
void setCommandPaperSize(const BYTE* block, DAI_PAPERSIZE& record);
void setCommandPageMemory(const BYTE* block, DAI_PAGEMEMORY& record);
void setCommandScanResult(const BYTE* block, DaiScanResultBlock& record);
// Inquiry data -> the flags and values of DAI_INFORMATION (the texts are converted separately).
void setCommandInquiryFlags(const BYTE* inquiry, DAI_INFORMATION& info);
