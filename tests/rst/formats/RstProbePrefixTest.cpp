// The probe over the first bytes of valid files: a file cut inside its header is either still recognised
// as its format or passed over silently, with the default observer (which throws on any error report).
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/ByteArrayStorage.h"
#include "core/RstRead.h"
#include "formats/RstImageInfo.h"
#include "formats/RstReadRaster.h"
#include "support/oracle.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Records the reports that reach the messager; the observer stays the default one.
class Messages : public RstMessager {
public:
    int notify(const void*, const int& code, const char* message) override
    {
        seen.push_back(std::to_string(code) + " " + (message ? message : ""));
        return code;
    }
    std::vector<std::string> seen;
};

class DefaultObserver {
public:
    DefaultObserver()
    {
        RstStatusHolder* h = RstStatusHolder::instance();
        saved_observer_ = h->set_observer(RstObserver::create());
        saved_messager_ = h->set_messager(messages_ = new Messages);
    }
    ~DefaultObserver()
    {
        RstStatusHolder* h = RstStatusHolder::instance();
        delete h->set_observer(saved_observer_);
        delete h->set_messager(saved_messager_);
        h->exchange_code(RST_OK);
    }
    std::vector<std::string> take()
    {
        std::vector<std::string> out;
        out.swap(messages_->seen);
        return out;
    }

private:
    RstObserver* saved_observer_;
    RstMessager* saved_messager_;
    Messages* messages_;
};

std::string joined(const std::vector<std::string>& v)
{
    std::string s;
    for (const auto& e : v)
        s += "[" + e + "] ";
    return s;
}

// The valid sample files of the probe's seed corpus: every file the probe recognises whole.
std::vector<std::pair<std::string, Bytes>> sample_files()
{
    std::vector<std::pair<std::string, Bytes>> out;
    for (const char* folder : {"format_probe", "pdf_document"}) {
        const std::filesystem::path dir = std::filesystem::path(SCAN_SOURCE_DIR) / "fuzz" / "corpus" / folder;
        for (const auto& e : std::filesystem::directory_iterator(dir))
            out.emplace_back(std::string(folder) + "/" + e.path().filename().string(), scan_test::read_file(e.path()));
    }
    return out;
}

TEST(RstProbe, PrefixesOfValidFilesAreTheirFormatOrPassedOverSilently)
{
    DefaultObserver status;
    int probed = 0;
    for (const auto& [name, file] : sample_files()) {
        int code = -1;
        try {
            ByteArrayInputStorage whole(file);
            std::unique_ptr<RstImageInfo> info(RstImageInfo::create(&whole, 1));
            if (!info)
                continue;
            code = info->format.code;
        } catch (const RstStatus&) {
            continue; // a damaged seed, not a sample
        }
        status.take();
        ++probed;
        for (std::size_t n = 0; n <= 64 && n < file.size(); ++n) {
            SCOPED_TRACE(name + " cut to " + std::to_string(n));
            const Bytes prefix(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(n));
            ByteArrayInputStorage s(prefix);
            s.seek(static_cast<int>(n / 2));
            try {
                std::unique_ptr<RstImageInfo> info(RstImageInfo::create(&s, 1));
                if (info) {
                    EXPECT_EQ(info->format.code, code);
                }
            } catch (const RstStatus& e) {
                ADD_FAILURE() << "RstImageInfo::create threw " << e.code << ": " << joined(status.take());
            }
            EXPECT_EQ(s.tell(), static_cast<int>(n / 2));
            EXPECT_EQ(joined(status.take()), "");
            s.seek(0);
            try {
                RstEndPtr<RstRead> reader(RstReadRaster::create(&s, 1));
                if (!reader)
                    ADD_FAILURE() << "null without a report";
            } catch (const RstStatus& e) {
                const auto seen = status.take();
                if (seen.size() != 1 || seen[0] != "-12 RstReadRaster::create()")
                    ADD_FAILURE() << "RstReadRaster::create threw " << e.code << ": " << joined(seen);
                EXPECT_EQ(s.tell(), 0);
            }
            status.take();
        }
    }
    EXPECT_GT(probed, 20);
}

} // namespace
