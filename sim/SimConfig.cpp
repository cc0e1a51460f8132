/*
 * Turns configuration text into simulators attached to USB ports. install_from_environment picks
 * the source, parse_config splits it into lines, and apply stores each key in the Settings of the
 * latest port heading. The port list install then makes one Simulator per entry and attaches it.
 * Parsing finishes before the first attach, so text with an error attaches nothing.
 */
#include "SimConfig.h"

#include "platform/text.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace sim {

namespace {

std::string trim(const std::string& text)
{
    // The carriage return counts as a blank because getline splits at the line feed and leaves it
    // on lines of a CRLF file.
    std::size_t start = text.find_first_not_of(" \t\r");
    if (start == std::string::npos) return {};
    std::size_t end = text.find_last_not_of(" \t\r");
    return text.substr(start, end - start + 1);
}

// The line without a trailing comment: a '#' at the start or after a blank begins one.
std::string strip_comment(const std::string& line)
{
    // "product=A#1 # note" gives "product=A#1 ": the first '#' follows a letter and stays. The
    // blank left at the end is for trim to remove.
    for (std::size_t i = 0; i < line.size(); ++i)
        if (line[i] == '#' && (i == 0 || line[i - 1] == ' ' || line[i - 1] == '\t')) return line.substr(0, i);
    return line;
}

// False means an unknown key, a bad fault or a value that is not a number where one is needed.
// Some numbers are narrowed: width_result keeps its low two bits, so 5 becomes 1, and jpeg_quality
// is held to 1 through 95.
bool apply(Settings& s, const std::string& key, const std::string& value)
{
    std::uint32_t n = 0;
    // The verdict counts only after the text keys and "fault" have been tried, so a vendor of "12"
    // or "abc" is accepted alike. A new text key must go above the numeric test.
    bool numeric = parse_number(value, n);
    if (key == "vendor") s.vendor = value;
    else if (key == "product") s.product = value;
    else if (key == "revision") s.revision = value;
    else if (key == "command_count_file") s.command_count_file = value;
    else if (key == "fault") {
        auto fault = Fault::parse(value);
        if (!fault) return false;
        // Repeated fault lines add up, while a repeat of another key replaces the earlier value.
        s.faults.push_back(*fault);
    } else if (!numeric) return false;
    else if (key == "paper") s.paper = n != 0;
    else if (key == "paper_width") s.paper_width = n;
    else if (key == "paper_length") s.paper_length = n;
    else if (key == "width_detected") s.width_detected = n != 0;
    else if (key == "resolution") s.resolution = static_cast<std::uint16_t>(n);
    else if (key == "interrupt_pipe") s.interrupt_pipe = n != 0;
    else if (key == "pipe_configuration") s.pipe_configuration = n != 0;
    else if (key == "accept_timeouts") s.accept_timeouts = n != 0;
    else if (key == "accept_event_wait") s.accept_event_wait = n != 0;
    else if (key == "mode_change_polls") s.mode_change_polls = n;
    else if (key == "refuse_mode_change") s.refuse_mode_change = n != 0;
    else if (key == "line_width_delay") s.line_width_delay = n;
    else if (key == "sheets") s.sheets = n;
    else if (key == "read_limit") s.read_limit = n;
    else if (key == "not_ready_reads") s.not_ready_reads = n;
    else if (key == "lost_bytes") s.lost_bytes = n;
    else if (key == "jam_at") s.jam_at = n;
    else if (key == "width_result") s.width_result = static_cast<std::uint8_t>(n & 3);
    else if (key == "mode_change_refusal") s.mode_change_refusal = n != 0;
    else if (key == "max_window_width") s.max_window_width = n;
    else if (key == "data_status") s.data_status = static_cast<std::uint8_t>(n);
    else if (key == "jpeg_quality") s.jpeg_quality = static_cast<int>(n < 1 ? 1 : n > 95 ? 95 : n);
    else return false;
    return true;
}

} // namespace

std::optional<std::vector<PortConfig>> parse_config(const std::string& text, std::string* error)
{
    std::vector<PortConfig> ports;
    std::istringstream in(text);
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        // Blank and comment lines count too, so the number in the message matches the line in the
        // file.
        ++number;
        std::string content = trim(strip_comment(line));
        if (content.empty()) continue;
        // One character cannot be both brackets, so the content has at least two here and size() -
        // 2 cannot wrap.
        if (content.front() == '[' && content.back() == ']') {
            ports.push_back({platform::utf8_to_utf16(trim(content.substr(1, content.size() - 2))), {}});
            continue;
        }
        // The first '=' splits the line, so a value may itself contain one.
        auto eq = content.find('=');
        // The order matters: back() needs a port, and the substr calls need a found '='. A setting
        // above the first heading is therefore an error.
        if (ports.empty() || eq == std::string::npos ||
            !apply(ports.back().settings, trim(content.substr(0, eq)), trim(content.substr(eq + 1)))) {
            if (error) *error = "line " + std::to_string(number) + ": " + content;
            return std::nullopt;
        }
    }
    return ports;
}

std::vector<std::shared_ptr<Simulator>> install(const std::vector<PortConfig>& ports)
{
    std::vector<std::shared_ptr<Simulator>> made;
    for (const PortConfig& port : ports) {
        auto simulator = std::make_shared<Simulator>(port.settings);
        platform::usb::attach_device(port.port, simulator);
        made.push_back(std::move(simulator));
    }
    return made;
}

std::vector<std::shared_ptr<Simulator>> install(const std::string& text, std::string* error)
{
    auto ports = parse_config(text, error);
    if (!ports) return {};
    return install(*ports);
}

std::vector<std::shared_ptr<Simulator>> install_from_environment(std::string* error)
{
    const char* path = std::getenv("SCAN_SIM_CONFIG");
    // An empty variable is treated like an unset one.
    if (!path || !*path) return install(std::vector<PortConfig>{{u"\\\\.\\Usbscan0", {}}});
    std::ifstream in(path);
    if (!in) {
        if (error) *error = std::string("cannot read ") + path;
        return {};
    }
    std::stringstream text;
    // An empty file only sets the fail bit of the string stream; str() is still empty and no port
    // is attached.
    text << in.rdbuf();
    return install(text.str(), error);
}

} // namespace sim
