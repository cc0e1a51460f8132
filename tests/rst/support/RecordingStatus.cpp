/*
 * Swaps listeners that append to this object's lists into the shared status holder, and swaps the
 * earlier ones back on destruction. Recorders that overlap must therefore be destroyed in reverse
 * order of construction.
 */
#include "rst/support/RecordingStatus.h"

namespace {

// A messager or observer that records each report into a list and returns its code (never throws).
template <class Listener>
class Recording : public Listener {
public:
    explicit Recording(std::vector<RecordingStatus::Entry>& out) : out_(out) {}
    int notify(const void*, const int& code, const char* message) override
    {
        // A null message is stored as empty text, so count(code, "") matches it.
        out_.push_back({code, message ? message : ""});
        return code;
    }

private:
    std::vector<RecordingStatus::Entry>& out_;
};

} // namespace

RecordingStatus::RecordingStatus()
{
    RstStatusHolder* h = RstStatusHolder::instance();
    saved_code_ = h->exchange_code(RST_OK);
    saved_messager_ = h->set_messager(new Recording<RstMessager>(messages));
    saved_observer_ = h->set_observer(new Recording<RstObserver>(observed));
}

RecordingStatus::~RecordingStatus()
{
    RstStatusHolder* h = RstStatusHolder::instance();
    // The setter hands back the listener it replaces, here the one allocated in the constructor.
    delete h->set_messager(saved_messager_);
    delete h->set_observer(saved_observer_);
    h->exchange_code(saved_code_);
}

int RecordingStatus::count(int code, const std::string& text) const
{
    int n = 0;
    // Each comparison adds 0 or 1; the text must match whole, not in part.
    for (const Entry& e : messages)
        n += e.code == code && e.message == text;
    return n;
}

bool RecordingStatus::has_code(int code) const
{
    for (const Entry& e : messages)
        if (e.code == code)
            return true;
    return false;
}
