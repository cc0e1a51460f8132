// The library's module: its instance (kept by DllMain at process attach), its string table and its
// selection dialog.
#pragma once

#include "platform/module.h"
#include "platform/wintypes.h"

#include <string>

// The library's own module instance; null before process attach.
HINSTANCE daiLibModuleInstance();
// Process attach and detach: set up and close the debug log. Run by the loader hooks of the
// shared library; always TRUE.
BOOL daiLibDllMain(HINSTANCE instance, DWORD reason);

// Ids of the string table.
constexpr UINT IDS_SELECT_CAPTION = 1000;
constexpr UINT IDS_SELECT_PROMPT = 1001;
constexpr UINT IDS_SELECT_OK = 1002;
constexpr UINT IDS_SELECT_CANCEL = 1003;
constexpr UINT IDS_SELECT_COLUMN_NAME = 1004;
constexpr UINT IDS_SELECT_COLUMN_PORT = 1005;
// The selection dialog's resource id.
constexpr UINT IDD_SELECT_SCANNER = 6;

// A string of the table, cut to 1023 characters; empty for an unknown id.
std::u16string daiLibLoadString(UINT id);
