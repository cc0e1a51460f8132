#include "rst/rst_test_support.h"

namespace {

class RecordingMessager : public RstMessager {
public:
    explicit RecordingMessager(std::vector<RecordingStatus::Entry>& out) : out_(out) {}
    int notify(const void*, const int& code, const char* message) override
    {
        out_.push_back({code, message ? message : ""});
        return code;
    }

private:
    std::vector<RecordingStatus::Entry>& out_;
};

class ReturningObserver : public RstObserver {
public:
    explicit ReturningObserver(std::vector<RecordingStatus::Entry>& out) : out_(out) {}
    int notify(const void*, const int& code, const char* message) override
    {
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
    h->set_messager(new RecordingMessager(messages));
    h->set_observer(new ReturningObserver(observed));
}

RecordingStatus::~RecordingStatus()
{
    RstStatusHolder* h = RstStatusHolder::instance();
    h->set_messager(RstMessager::create());
    h->set_observer(RstObserver::create());
    h->exchange_code(saved_code_);
}

bool RecordingStatus::has(int code, const std::string& text) const
{
    for (const Entry& e : messages)
        if (e.code == code && e.text == text)
            return true;
    return false;
}

bool RecordingStatus::has_code(int code) const
{
    for (const Entry& e : messages)
        if (e.code == code)
            return true;
    return false;
}
