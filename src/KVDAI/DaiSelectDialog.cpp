// The scanner-selection dialog: a list of the candidate scanners with their local and port names,
// shown modally through the platform's chooser.
#include "CStillImage.h"
#include "DaiLibrary.h"
#include "kvaio/DebugLog.h"
#include "platform/chooser.h"

using namespace platform;

namespace {

struct StringEntry {
    UINT id;
    const char16_t* text;
};

constexpr StringEntry kStringTable[] = {
    {IDS_SELECT_CAPTION, u"使用するスキャナの選択"},
    {IDS_SELECT_PROMPT, u"スキャナが複数接続されています。使用するスキャナを選択してください。"},
    {IDS_SELECT_OK, u"OK"},
    {IDS_SELECT_CANCEL, u"キャンセル"},
    {IDS_SELECT_COLUMN_NAME, u"スキャナ名"},
    {IDS_SELECT_COLUMN_PORT, u"ポート名"},
};

constexpr std::size_t kStringBufferChars = 1024;

std::u16string text_or_empty(const char16_t* text) { return text ? std::u16string(text) : std::u16string(); }

// The dialog as its initialisation fills it: two columns, one row per candidate, row 0 selected.
ChooserDialog daiLibSelectDlgInit(HWND hwndParent, const std::vector<DWORD>& candidates,
                                  const STI_DEVICE_INFORMATIONW* devices)
{
    ChooserDialog dialog;
    dialog.owner = hwndParent;
    dialog.columns = {{daiLibLoadString(IDS_SELECT_COLUMN_NAME), 210}, {daiLibLoadString(IDS_SELECT_COLUMN_PORT), 110}};
    for (DWORD index : candidates)
        dialog.rows.push_back({text_or_empty(devices[index].pszLocalName), text_or_empty(devices[index].pszPortName)});
    dialog.selected_row = 0;
    dialog.caption = daiLibLoadString(IDS_SELECT_CAPTION);
    dialog.ok_text = daiLibLoadString(IDS_SELECT_OK);
    dialog.cancel_text = daiLibLoadString(IDS_SELECT_CANCEL);
    dialog.prompt = daiLibLoadString(IDS_SELECT_PROMPT);
    return dialog;
}

// The command that ends the dialog: OK with a row of the list chooses that row; Cancel, or OK with no row
// selected, gives -1.
int daiLibSelectDlgCommand(int answer, std::size_t rows)
{
    return answer >= 0 && static_cast<std::size_t>(answer) < rows ? answer : -1;
}

// The modal dialog's run: set up by daiLibSelectDlgInit, shown through the platform's chooser and ended by
// daiLibSelectDlgCommand. The chosen row, -1 when cancelled, -2 when the dialog could not be shown.
int daiLibSelectDlgProc(HWND hwndParent, const std::vector<DWORD>& candidates, const STI_DEVICE_INFORMATIONW* devices)
{
    int answer = run_chooser(daiLibSelectDlgInit(hwndParent, candidates, devices));
    return answer == kChooserFailed ? -2 : daiLibSelectDlgCommand(answer, candidates.size());
}

} // namespace

std::u16string daiLibLoadString(UINT id)
{
    for (const StringEntry& entry : kStringTable)
        if (entry.id == id) return std::u16string(entry.text).substr(0, kStringBufferChars - 1);
    return {};
}

int daiLibSelectDialog(HWND hwndParent, const std::vector<DWORD>& candidates, const STI_DEVICE_INFORMATIONW* devices)
{
    int row = daiLibSelectDlgProc(hwndParent, candidates, devices);
    if (row < 0) return row;
    return static_cast<int>(candidates[static_cast<std::size_t>(row)]);
}
