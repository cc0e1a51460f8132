// Configuration of the simulated scanners: which port names exist and how each scanner behaves.
// The format is described in docs/simulator.md; tests and the running system use the same text.
#pragma once

#include "ScanSimulator.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace sim {

struct PortConfig {
    std::u16string port; // for example u"\\\\.\\Usbscan0"
    Settings settings;
};

// Empty, with a message in `error`, when a line cannot be understood.
std::optional<std::vector<PortConfig>> parse_config(const std::string& text, std::string* error = nullptr);

// Attaches one simulator per configured port to the USB device layer and returns them.
std::vector<std::shared_ptr<Simulator>> install(const std::vector<PortConfig>& ports);
// Parses and installs; empty when the text has an error.
std::vector<std::shared_ptr<Simulator>> install(const std::string& text, std::string* error = nullptr);
// Installs the configuration in the file that SCAN_SIM_CONFIG names; without the variable, one
// scanner with the default settings on "\\.\Usbscan0".
std::vector<std::shared_ptr<Simulator>> install_from_environment(std::string* error = nullptr);

} // namespace sim
