// The modal selection dialog of a process, as a callback: whoever presents choices to the user
// (a test, a host program with a user interface) installs a chooser; a library that needs the user
// to pick one row of a list describes the dialog and asks the installed chooser. Without a chooser
// the answer is "cancelled".
#pragma once

#include "platform/api.h"
#include "platform/wintypes.h"

#include <functional>
#include <string>
#include <vector>

namespace platform {

struct ChooserColumn {
    std::u16string heading;
    int width = 0; // pixels
};

// What the dialog shows: its owner window (opaque), its texts, a list of rows of one text per
// column, and the row selected when it opens.
struct ChooserDialog {
    void* owner = nullptr;
    std::u16string caption;
    std::u16string prompt;
    std::u16string ok_text;
    std::u16string cancel_text;
    std::vector<ChooserColumn> columns;
    std::vector<std::vector<std::u16string>> rows;
    int selected_row = -1;
};

// Answers of a chooser: a row index (0 or more) chosen with OK, or one of these.
constexpr int kChooserCancelled = -1; // Cancel, or OK with no row selected
constexpr int kChooserFailed = -2;    // the dialog could not be shown

using Chooser = std::function<int(const ChooserDialog&)>;

// Installs the process's chooser (an empty one removes it). Returns the one installed before.
SCAN_PLATFORM_API Chooser set_chooser(Chooser chooser);
// Shows the dialog through the installed chooser and returns its answer; kChooserCancelled without
// a chooser, and for a row outside the list.
SCAN_PLATFORM_API int run_chooser(const ChooserDialog& dialog);

// RAII installation for tests.
class ScopedChooser {
public:
    explicit ScopedChooser(Chooser chooser) : previous_(set_chooser(std::move(chooser))) {}
    ~ScopedChooser() { set_chooser(std::move(previous_)); }
    ScopedChooser(const ScopedChooser&) = delete;
    ScopedChooser& operator=(const ScopedChooser&) = delete;

private:
    Chooser previous_;
};

} // namespace platform
