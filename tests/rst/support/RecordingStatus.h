// A status recorder shared by the raster library's tests.
#pragma once

#include <string>
#include <vector>

#include "core/RstStatus.h"

// Installs, for its lifetime, a messager that records every report and an observer that records errors
// and returns instead of throwing; puts back the messager, observer and last code it found afterwards.
class RecordingStatus {
public:
    struct Entry {
        int code;
        std::string message;
    };

    RecordingStatus();
    ~RecordingStatus();
    RecordingStatus(const RecordingStatus&) = delete;
    RecordingStatus& operator=(const RecordingStatus&) = delete;

    // How many reports with this code and text were made.
    int count(int code, const std::string& text) const;
    // True when a report with this code and text was made.
    bool has(int code, const std::string& text) const { return count(code, text) > 0; }
    // True when any report carried this code.
    bool has_code(int code) const;

    std::vector<Entry> messages;
    std::vector<Entry> observed;

private:
    int saved_code_;
    RstMessager* saved_messager_;
    RstObserver* saved_observer_;
};
