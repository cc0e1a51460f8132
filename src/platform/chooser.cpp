/*
 * Keeps one process-wide chooser behind a mutex; set_chooser swaps it, and run_chooser asks it and
 * reduces unusable answers to "cancelled".
 */
#include "platform/chooser.h"

#include <mutex>

namespace platform {

namespace {

std::mutex& chooser_mutex()
{
    static std::mutex mutex;
    return mutex;
}

Chooser& installed_chooser()
{
    static Chooser chooser;
    return chooser;
}

} // namespace

Chooser set_chooser(Chooser chooser)
{
    std::lock_guard<std::mutex> guard(chooser_mutex());
    Chooser previous = std::move(installed_chooser());
    installed_chooser() = std::move(chooser);
    return previous;
}

int run_chooser(const ChooserDialog& dialog)
{
    Chooser chooser;
    {
        // Only the copy is made under the lock. The dialog may stay open for long, and a chooser
        // that calls set_chooser would otherwise deadlock.
        std::lock_guard<std::mutex> guard(chooser_mutex());
        chooser = installed_chooser();
    }
    if (!chooser) return kChooserCancelled;
    int answer = chooser(dialog);
    if (answer == kChooserFailed) return kChooserFailed;
    if (answer < 0 || static_cast<std::size_t>(answer) >= dialog.rows.size()) return kChooserCancelled;
    return answer;
}

} // namespace platform
