// The simulated scanner behind the USB device layer. It takes command headers and data from the
// bulk-out pipe (across 512-byte packets), answers each command on the bulk-in pipe with a status
// header and its data or sense data (a zero-length packet after a transfer whose length is a
// multiple of 512), and raises interrupt-pipe events on request. It keeps the inquiry data, the
// unit, mode and action pages, the window, the lock owner, paper presence and the detected paper
// width, and makes pages from the window: bilevel, 8-bit gray or 24-bit colour lines, or its own
// JPEG and TIFF streams. Faults (Fault.h) change its answers.
//
// Configuration: see docs/simulator.md (SimConfig.h parses it).
#pragma once

#include "Fault.h"
#include "PageStreams.h"
#include "platform/usbscan.h"

#include <array>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace sim {

struct Settings {
    bool paper = true;
    std::uint32_t paper_width = 2970;  // detected paper width, tenths of a millimetre
    std::uint32_t paper_length = 4200; // page length when the window gives none, tenths of a millimetre
    bool width_detected = true;
    std::uint16_t resolution = 400; // the scanner's own resolution, pixels per inch
    std::string vendor = "KORVALE";
    std::string product = "TESSIVAR AIO";
    std::string revision = "1.00";
    bool interrupt_pipe = true;
    bool pipe_configuration = true; // false: the kernel driver refuses the configuration request
    bool accept_timeouts = true;    // false: the kernel driver refuses the time-out request
    bool accept_event_wait = true;  // false: the kernel driver refuses event waits and their cancelling
    std::uint32_t mode_change_polls = 0; // action-page reads answering "change in progress" after a change
    bool refuse_mode_change = false;     // a change of IIT mode is refused with sense 0x052C8000
    int jpeg_quality = 75;
    std::uint32_t line_width_delay = 0; // scan-result queries after SCAN that report line width 0
    std::uint32_t sheets = 0;        // sheets in the feeder (0: paper as `paper` says, never used up)
    std::uint32_t read_limit = 0;    // most bytes one READ delivers while data remain (0: as asked)
    std::uint32_t not_ready_reads = 0; // READs of each page answering GOOD with 0 bytes first
    // The first READ of each page that has data sends this many bytes fewer than it takes from the
    // page (the last ones of its chunk); the scan result counts them as sent all the same.
    std::uint32_t lost_bytes = 0;
    std::uint64_t jam_at = 0;        // bytes of a page after which READ reports a jam (0: never)
    std::uint8_t width_result = 0;   // 1..3: the paper-size block's width result instead of the usual
    bool mode_change_refusal = false; // a change of IIT mode is taken, then reported as change 3
    std::uint32_t max_window_width = 0; // widest window in pixels; wider: SET_WINDOW sense 0x05260000
    std::uint8_t data_status = 0;    // non-zero: READ data go out with this status byte instead of GOOD
    // File that holds the number of commands taken so far, rewritten after each (empty: none).
    std::string command_count_file;
    std::vector<Fault> faults;
};

// One bulk transfer as the host saw it, in order.
struct WireEvent {
    bool out;                     // bulk-out write, else bulk-in read
    std::vector<std::uint8_t> bytes; // written, or delivered
    std::uint32_t asked = 0;      // reads: the size asked for
    bool zero_length_packet = false; // reads: a zero-length packet was taken
    bool failed = false;
};

class SCAN_PLATFORM_API Simulator : public platform::usb::Device {
public:
    explicit Simulator(Settings settings = {});
    ~Simulator() override;
    Simulator(const Simulator&) = delete;
    Simulator& operator=(const Simulator&) = delete;

    DWORD bulk_out(std::uint64_t session, const BYTE* data, DWORD size) override;
    platform::usb::BulkInResult bulk_in(std::uint64_t session, BYTE* buffer, DWORD size) override;
    bool pipe_configuration(platform::usb::USBSCAN_PIPE_CONFIGURATION& out) override;
    bool accept_timeouts(const platform::usb::USBSCAN_TIMEOUT&) override;
    bool accept_event_wait() override;
    void session_closed(std::uint64_t session) override;

    void add_fault(const Fault& fault);
    void clear_faults();
    void set_paper(bool present, std::uint32_t width = 0);
    // An 8-byte event on the interrupt pipe.
    void raise_event(const std::array<std::uint8_t, 8>& event);
    // Queues stale bytes on the bulk-in pipe, as if left from an earlier exchange.
    void queue_stale(const std::vector<std::uint8_t>& bytes);

    // The latest bulk transfers (up to 8192, each with at most its first 4096 bytes).
    std::vector<WireEvent> trace() const;
    void clear_trace();
    std::vector<std::uint8_t> commands() const; // codes of the commands taken, in order
    std::size_t pending_in_bytes() const;       // bytes and zero-length packets still queued
    std::uint64_t lock_owner() const;
    std::vector<std::uint8_t> window() const;
    std::array<std::uint8_t, 8> unit_page() const;
    std::array<std::uint8_t, 16> action_page() const;
    std::uint16_t resolution_x() const;
    // The page being delivered, whole (for tests; raw pages are generated on demand).
    std::vector<std::uint8_t> page_bytes() const;
    PageKind page_kind() const;
    std::uint32_t page_width() const;
    std::uint32_t page_lines() const;

private:
    struct InItem {
        std::vector<std::uint8_t> bytes; // empty: a zero-length packet
        std::size_t taken = 0;
        bool forever = false; // zero-length packets without end
        bool fail = false;    // the read fails with `error`
        std::uint32_t error = 0;
    };
    struct Answer {
        std::uint8_t status = 0;
        std::vector<std::uint8_t> data; // data of GOOD, sense of CHECK CONDITION
        std::uint32_t announced = 0;
        bool announced_set = false;
        // Page data of a READ, drawn only where the answer goes out (page_count bytes from page_from).
        std::uint64_t page_from = 0;
        std::uint32_t page_count = 0;
    };
    struct Page {
        bool active = false;
        PageKind kind = PageKind::Bilevel;
        std::uint8_t format = 0; // 0 lines, 0x91 JPEG, 0x92/0x93 TIFF
        std::uint32_t width = 0, lines = 0;
        std::uint16_t resolution_x = 0, resolution_y = 0;
        std::uint64_t line_bytes = 0, total = 0, offset = 0;
        bool lost = false; // lost_bytes were dropped from this page
        std::vector<std::uint8_t> stream; // JPEG and TIFF pages
    };

    void record(WireEvent event);
    void write_count();
    void execute(std::uint64_t session, std::uint8_t code, const std::vector<std::uint8_t>& data, int fault);
    Answer answer(std::uint64_t session, std::uint8_t code, const std::vector<std::uint8_t>& data);
    Answer check(std::uint8_t key, std::uint8_t asc, std::uint8_t ascq) const;
    std::uint8_t flags() const;
    Fault* match_fault(std::uint8_t code);
    bool start_page();
    void page_range(std::uint64_t offset, std::uint64_t count, std::uint8_t* out) const;
    std::uint32_t to_pixels(std::uint32_t value, std::uint16_t resolution) const;
    std::uint32_t from_tenth_mm(std::uint32_t value, std::uint16_t resolution) const;
    std::vector<std::uint8_t> info_block(std::uint8_t sub_code);

    mutable std::mutex mutex_;
    Settings settings_;
    std::vector<std::uint8_t> rx_;
    std::deque<InItem> tx_;
    std::vector<WireEvent> trace_;
    std::vector<std::uint8_t> commands_;
    std::uint64_t lock_owner_ = 0;
    std::array<std::uint8_t, 44> inquiry_{};
    std::array<std::uint8_t, 8> unit_{};
    std::array<std::uint8_t, 56> mode_{};
    std::array<std::uint8_t, 16> action_{};
    std::array<std::uint8_t, 105> window_{};
    std::uint32_t change_polls_left_ = 0;
    std::uint32_t width_queries_left_ = 0;
    std::uint32_t sheets_left_ = 0;
    std::uint32_t not_ready_left_ = 0;
    bool change_refused_ = false;
    int pending_fault_ = -1; // fault chosen for the command whose header has arrived
    std::vector<std::uint8_t> spare_; // bytes of an answer taken whole, kept for the next page answer
    Page page_;
    std::uint64_t commands_taken_ = 0;
    int count_fd_ = -1; // the command count's file, open from the start
};

} // namespace sim
