/*
 * Plays the scanner at the far end of the USB pipes. bulk_out collects written bytes into
 * commands, execute applies a matching fault or asks answer for the reply, and the result is
 * queued in tx_, from which bulk_in serves the host's reads. SCAN fixes the page's geometry in
 * page_; raw pixels are computed as READ asks for them, while JPEG and TIFF pages are encoded up
 * front. Entry points such as bulk_out and bulk_in take mutex_ and their helpers rely on it being
 * held; it is not recursive, so a helper must not call a locking method.
 */
#include "ScanSimulator.h"

#include "PagePattern.h"
#include "kvaio/ScanProtocol.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

using namespace scanproto;
using platform::usb::BulkInResult;

namespace sim {

namespace {

// Largest command data the simulator accepts; longer announcements are garbage.
constexpr std::uint32_t kMaxCommandData = 0x10000;
// A raw page above 2 GiB makes start_page fail, and the SCAN command is then refused.
constexpr std::uint64_t kMaxRawPage = std::uint64_t{1} << 31;
// The wire trace keeps the latest events, each with at most its first bytes.
constexpr std::size_t kTraceEvents = 8192;
constexpr std::size_t kTraceBytes = 4096;
constexpr std::uint8_t kStateIdle = 0, kStateLocked = 1, kStateReading = 12, kStatePageEnd = 13;

// Fills a fixed-width field without a terminator: shorter text is padded with blanks, longer text
// is cut.
void copy_text(std::uint8_t* out, std::size_t size, const std::string& text)
{
    std::memset(out, ' ', size);
    std::memcpy(out, text.data(), std::min(size, text.size()));
}

} // namespace

Simulator::Simulator(Settings settings) : settings_(std::move(settings))
{
    sheets_left_ = settings_.sheets;
    // A sheet count implies paper in the feeder; a count of 0 leaves the paper setting alone and
    // switches sheet counting off.
    if (settings_.sheets) settings_.paper = true;
    inquiry_[0] = 0x06;
    copy_text(&inquiry_[8], 8, settings_.vendor);
    copy_text(&inquiry_[16], 16, settings_.product);
    copy_text(&inquiry_[32], 4, settings_.revision);
    inquiry_[36] = 0x15;
    inquiry_[38] = 0x81;
    inquiry_[39] = 0x03;
    put_be16(&inquiry_[40], 914);
    put_be16(&inquiry_[42], settings_.resolution);

    // Byte 2 selects the unit and bytes 4 and 5 hold the divisor. Unit 1 with divisor 10 makes
    // lengths tenths of a millimetre until MODE SELECT changes them.
    unit_ = {IIT_PAGE_UNIT, 6, 1, 0, 0, 10, 0, 0};

    mode_[0] = IIT_PAGE_MODE;
    mode_[1] = 0x36;
    const std::uint8_t flags[6] = {0x40, 0x00, 0x80, 0x80, 0x01, 0x10};
    std::memcpy(&mode_[2], flags, sizeof flags);
    put_be32(&mode_[8], 9140);
    put_be32(&mode_[12], 1000);
    put_be32(&mode_[16], 150000);
    put_be32(&mode_[20], 1000);
    put_be16(&mode_[24], settings_.resolution);
    put_be16(&mode_[26], settings_.resolution);
    for (int i = 0; i < 4; ++i) put_be16(&mode_[28 + 2 * i], static_cast<std::uint16_t>(100 * (i + 1)));
    for (int i = 0; i < 4; ++i) put_be16(&mode_[36 + 2 * i], static_cast<std::uint16_t>(10 * (i + 1)));
    mode_[44] = 3;
    for (int i = 0; i < 4; ++i) put_be16(&mode_[46 + 2 * i], static_cast<std::uint16_t>(50 + i));
    mode_[54] = 1;

    action_[0] = IIT_PAGE_ACTION;
    action_[1] = 14;
    action_[2] = 0x40;
    action_[3] = 0x01;
    action_[4] = 0x10;

    put_be16(&window_[2], settings_.resolution);
    put_be16(&window_[4], settings_.resolution);
    window_[35] = 1;
    // Read-only tail of the window: the scanner's limits in pixels and two flag pairs.
    put_be32(&window_[84], 14400);
    put_be32(&window_[88], 236220);
    put_be32(&window_[92], 3307);
    put_be32(&window_[96], 1575);
    put_be32(&window_[100], 0);
    window_[104] = 0x05;

    if (!settings_.command_count_file.empty()) {
        // Opening can be interrupted by a signal and is then repeated. Another failure leaves the
        // descriptor negative, which turns write_count into a no-op. The first write puts a 0 into
        // the emptied file.
        do count_fd_ = ::open(settings_.command_count_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        while (count_fd_ < 0 && errno == EINTR);
        write_count();
    }
}

Simulator::~Simulator()
{
    if (count_fd_ >= 0) ::close(count_fd_);
}

// The count of commands taken into its file, over the last one (the line only grows).
void Simulator::write_count()
{
    if (count_fd_ < 0) return;
    char line[24];
    const int n = std::snprintf(line, sizeof line, "%llu\n", static_cast<unsigned long long>(commands_taken_));
    while (::pwrite(count_fd_, line, static_cast<std::size_t>(n), 0) < 0 && errno == EINTR) {
    }
}

// Picks the fault for one command, and must run once per command because it advances the counters.
// Faults behind the acting one are counted too, so the loop does not stop early. With from=2 and
// count=2, the second and third matching commands are hit.
Fault* Simulator::match_fault(std::uint8_t code)
{
    Fault* acting = nullptr;
    for (Fault& fault : settings_.faults) {
        if (fault.code != 0 && fault.code != code) continue;
        ++fault.seen;
        bool inside = fault.seen >= fault.from && (fault.count == 0 || fault.seen < fault.from + fault.count);
        if (inside && !acting) acting = &fault;
    }
    return acting;
}

DWORD Simulator::bulk_out(std::uint64_t session, const BYTE* data, DWORD size)
{
    std::lock_guard<std::mutex> guard(mutex_);
    record({true, std::vector<std::uint8_t>(data, data + std::min<std::size_t>(size, kTraceBytes))});
    // Faults are matched when the header becomes complete, which may be before the command's data
    // arrive, because a write error has to be returned by this very write.
    bool header_was_pending = rx_.size() < kCommandHeaderSize;
    rx_.insert(rx_.end(), data, data + size);
    if (header_was_pending && rx_.size() >= kCommandHeaderSize) {
        // A new command: its fault decides now whether the write itself fails.
        Fault* fault = match_fault(rx_[1]);
        // Kept as an index, since add_fault may reallocate the vector between this write and the
        // one that completes the command. -1 stands for no fault.
        pending_fault_ = fault ? static_cast<int>(fault - settings_.faults.data()) : -1;
        if (fault && fault->action == Fault::Action::WriteError) {
            // The command is dropped unexecuted along with what was buffered. The trace entry
            // marked here is the one recorded at the top of this call.
            rx_.clear();
            pending_fault_ = -1;
            trace_.back().failed = true;
            return fault->value ? fault->value : 31;
        }
    }
    // One write may carry several commands, and one command may be spread over several writes. An
    // incomplete command stays in rx_ with its pending fault until more bytes come.
    while (rx_.size() >= kCommandHeaderSize) {
        std::uint32_t length = get_be32(&rx_[4]);
        // An oversized length means the command boundaries are lost, so the whole buffer is
        // discarded. The write itself still reports success.
        if (length > kMaxCommandData) {
            rx_.clear();
            pending_fault_ = -1;
            break;
        }
        if (rx_.size() < kCommandHeaderSize + length) break;
        std::uint8_t code = rx_[1];
        std::vector<std::uint8_t> payload(rx_.begin() + kCommandHeaderSize, rx_.begin() + kCommandHeaderSize + length);
        rx_.erase(rx_.begin(), rx_.begin() + kCommandHeaderSize + length);
        int fault = pending_fault_;
        pending_fault_ = -1;
        execute(session, code, payload, fault);
        // A further header already in the buffer was not matched above, so its fault is looked up
        // here, again once.
        if (rx_.size() >= kCommandHeaderSize) {
            Fault* next = match_fault(rx_[1]);
            pending_fault_ = next ? static_cast<int>(next - settings_.faults.data()) : -1;
        }
    }
    return 0;
}

void Simulator::record(WireEvent event)
{
    // Dropping the older half at once, instead of one event per call, keeps the cost of shifting
    // the vector low.
    if (trace_.size() >= kTraceEvents) trace_.erase(trace_.begin(), trace_.begin() + kTraceEvents / 2);
    trace_.push_back(std::move(event));
}

// Carries out one command and queues its answer. Faults that replace the answer, such as Busy,
// Check or Silent, skip answer(), so the scanner's state stays as it was and a refused READ does
// not move the page position. Faults such as Over, Short or Echo change an answer that was really
// produced.
void Simulator::execute(std::uint64_t session, std::uint8_t code, const std::vector<std::uint8_t>& data, int fault_index)
{
    if (commands_.size() >= kTraceEvents) commands_.erase(commands_.begin(), commands_.begin() + kTraceEvents / 2);
    commands_.push_back(code);
    ++commands_taken_;
    write_count();
    const Fault* fault = fault_index >= 0 ? &settings_.faults[fault_index] : nullptr;
    using A = Fault::Action;
    // Extra is just a filler when there is no fault; the tests on action below check fault first.
    A action = fault ? fault->action : A::Extra;
    if (fault && action == A::Silent) return;
    if (fault && action == A::EmptyForever) {
        InItem item;
        // bulk_in does not remove this item, so answers queued behind it are not reached.
        item.forever = true;
        tx_.push_back(std::move(item));
        return;
    }
    if (fault && action == A::ReadError) {
        InItem item;
        item.fail = true;
        item.error = fault->value ? fault->value : 31;
        tx_.push_back(std::move(item));
        return;
    }

    Answer reply;
    if (fault && action == A::Busy) reply.status = static_cast<std::uint8_t>(fault->value ? fault->value : STATUS_BUSY);
    else if (fault && action == A::Conflict) reply.status = STATUS_RESERVATION_CONFLICT;
    else if (fault && action == A::Status) {
        reply.status = static_cast<std::uint8_t>(fault->value);
        // Announces a length while reply.data stays empty. announced_set makes this number win
        // over the real payload size, even when it is 0.
        reply.announced = fault->length_given ? fault->sense_length : 0;
        reply.announced_set = true;
    }
    else if (fault && action == A::Check) {
        reply.status = STATUS_CHECK_CONDITION;
        // length=10 sends the first 10 sense bytes, and length=40 sends all 32 followed by 8
        // zeros. The size is capped at 0x100000 bytes.
        reply.data.assign(std::min<std::uint32_t>(fault->sense_length, 0x100000), 0);
        std::vector<std::uint8_t> sense(32, 0);
        sense[0] = 0xF0;
        sense[kSenseKey] = fault->key;
        sense[kSenseAdditionalCode] = fault->asc;
        sense[kSenseQualifier] = fault->ascq;
        put_be16(&sense[kSenseErrorChain], fault->chain);
        put_be16(&sense[kSenseErrorLink], fault->link);
        std::copy_n(sense.begin(), std::min<std::size_t>(32, reply.data.size()), reply.data.begin());
    } else {
        reply = answer(session, code, data);
    }

    // Page data go straight into the answer as it is queued, unless a fault reshapes them.
    const bool in_place = reply.page_count &&
                          !(fault && (action == A::Over || action == A::Short || action == A::EmptyData));
    std::vector<std::uint8_t>& payload = reply.data;
    if (reply.page_count && !in_place) {
        payload.resize(reply.page_count);
        page_range(reply.page_from, reply.page_count, payload.data());
    }
    const std::size_t payload_size = in_place ? reply.page_count : payload.size();
    std::uint32_t announced = reply.announced_set ? reply.announced : static_cast<std::uint32_t>(payload_size);
    // With 100 bytes of data, over=4 announces and sends 104. Short leaves the announced length at
    // 100, so short=4 sends 96; a larger number than there is data sends none.
    if (fault && action == A::Over) {
        payload.insert(payload.end(), fault->value, 0xEE);
        announced += fault->value;
    }
    if (fault && action == A::Short) payload.resize(payload.size() - std::min<std::size_t>(fault->value, payload.size()));

    std::vector<std::uint8_t> header(kStatusHeaderSize, 0);
    header[kStatusCode] = code;
    header[kStatusByte] = reply.status;
    // Taken after answer() has run, so the state is the one the command leaves behind: the READ
    // that fetches the last byte already reports the page end.
    header[kStatusFlags] = flags();
    put_be32(&header[kStatusLength], announced);
    if (fault && action == A::ClientId) header[kStatusClientId] = static_cast<std::uint8_t>(fault->value);
    if (fault && action == A::Echo) header[kStatusCode] = static_cast<std::uint8_t>(fault->value);
    if (fault && fault->set_flags) header[kStatusFlags] = fault->flags;

    if (fault && action == A::Empty)
        for (std::uint32_t i = 0; i < fault->value; ++i) tx_.push_back({});
    std::size_t total = header.size() + (in_place ? payload_size : payload.size());
    if (fault && action == A::EmptyData) {
        tx_.push_back({header});
        for (std::uint32_t i = 0; i < fault->value; ++i) tx_.push_back({});
        if (!payload.empty()) tx_.push_back({payload});
    } else if (in_place) {
        // Reuses the buffer bulk_in set aside, which avoids allocating one for each READ. Old
        // contents do not matter, as header and page data cover the whole length.
        std::vector<std::uint8_t> item = std::move(spare_);
        item.resize(total);
        std::memcpy(item.data(), header.data(), header.size());
        page_range(reply.page_from, reply.page_count, item.data() + header.size());
        tx_.push_back({std::move(item)});
    } else {
        header.insert(header.end(), payload.begin(), payload.end());
        tx_.push_back({std::move(header)});
    }
    // A bulk transfer ends with a packet shorter than the maximum. When the total is a multiple of
    // the packet size, an empty packet has to mark the end.
    if (total % kPacketSize == 0) tx_.push_back({});
    if (fault && action == A::Extra && fault->value) tx_.push_back({std::vector<std::uint8_t>(fault->value, 0x5A)});
}

Simulator::Answer Simulator::check(std::uint8_t key, std::uint8_t asc, std::uint8_t ascq) const
{
    Answer reply;
    reply.status = STATUS_CHECK_CONDITION;
    reply.data.assign(kSenseSize, 0);
    reply.data[0] = 0xF0;
    reply.data[kSenseKey] = key;
    reply.data[kSenseAdditionalCode] = asc;
    reply.data[kSenseQualifier] = ascq;
    return reply;
}

// An active page outranks the lock in the reported state. A fully delivered page keeps reporting
// the page end until it is cancelled, restarted by RESCAN, lost or replaced by another scan.
std::uint8_t Simulator::flags() const
{
    std::uint8_t state = kStateIdle;
    if (page_.active)
        state = page_.offset < page_.total ? kStateReading : kStatePageEnd;
    else if (lock_owner_)
        state = kStateLocked;
    return static_cast<std::uint8_t>(state | (settings_.paper ? kFlagPaperPresent : 0));
}

Simulator::Answer Simulator::answer(std::uint64_t session, std::uint8_t code, const std::vector<std::uint8_t>& data)
{
    Answer good;
    // While one session holds the lock, others get through with INQUIRY alone, so they can neither
    // take the lock over nor release it. Owner 0 means unlocked.
    if (lock_owner_ && lock_owner_ != session && code != kCodeInquiry) {
        Answer conflict;
        conflict.status = STATUS_RESERVATION_CONFLICT;
        return conflict;
    }
    switch (code) {
    case kCodeLock:
        lock_owner_ = session;
        return good;
    case kCodeUnlock:
        lock_owner_ = 0;
        return good;
    case kCodeInquiry:
        good.data.assign(inquiry_.begin(), inquiry_.end());
        return good;
    case kCodeOnline:
    case kCode4D:
    case kCode4F:
        return good;
    case kCodeModeSense:
        if (data.empty()) return check(0x05, 0x24, 0x00);
        if (data[0] == IIT_PAGE_UNIT) good.data.assign(unit_.begin(), unit_.end());
        else if (data[0] == IIT_PAGE_MODE) good.data.assign(mode_.begin(), mode_.end());
        else if (data[0] == IIT_PAGE_ACTION) {
            good.data.assign(action_.begin(), action_.end());
            // The change progress is put into the reply and not stored in action_. With two polls
            // configured, two answers carry 0x10; the third carries 0x30 once if the change was
            // refused, and otherwise neither bit.
            good.data[2] = static_cast<std::uint8_t>(good.data[2] & ~0x30);
            if (change_polls_left_ > 0) {
                good.data[2] |= 0x10;
                --change_polls_left_;
            } else if (change_refused_) {
                good.data[2] |= 0x30;
                change_refused_ = false;
            }
        } else
            return check(0x05, 0x24, 0x00);
        return good;
    case kCodeModeSelect:
        if (data.empty()) return check(0x05, 0x24, 0x00);
        if (data[0] == IIT_PAGE_UNIT && data.size() >= kUnitPageSize) {
            unit_[2] = data[2];
            unit_[4] = data[4];
            unit_[5] = data[5];
        } else if (data[0] == IIT_PAGE_MODE && data.size() >= kModePageSize) {
            // A resolution of 0 keeps the present value; the page's other fields are ignored.
            if (get_be16(&data[24])) std::copy_n(&data[24], 2, &mode_[24]);
            if (get_be16(&data[26])) std::copy_n(&data[26], 2, &mode_[26]);
        } else if (data[0] == IIT_PAGE_ACTION && data.size() >= kActionPageSize) {
            std::uint8_t mode = data[2] & 0x0F;
            if (mode != (action_[2] & 0x0F)) {
                // Refused here, before a byte of the page is stored. A refusal reported later
                // instead goes through the polls first, while the page's other fields are still
                // taken.
                if (settings_.refuse_mode_change) return check(0x05, 0x2C, 0x80);
                change_polls_left_ = settings_.mode_change_polls;
                if (settings_.mode_change_refusal) {
                    // Taken, then reported refused: the mode stays as it was.
                    change_refused_ = true;
                    mode = action_[2] & 0x0F;
                }
            }
            // Bits 6 and 7 stay as they are and the low four carry the mode: 0x40 with mode 2
            // becomes 0x42.
            action_[2] = static_cast<std::uint8_t>((action_[2] & 0xC0) | mode);
            action_[3] = data[3];
            action_[4] = static_cast<std::uint8_t>(data[4] & 0xF0);
            std::copy_n(&data[8], 7, &action_[8]);
        } else {
            return check(0x05, 0x24, 0x00);
        }
        return good;
    case kCodeSetWindow:
        // Checked before the copy, so a refused window leaves the old one in force. The width is
        // converted with the unit page as it stands now.
        if (settings_.max_window_width && data.size() >= 20) {
            std::uint16_t res = get_be16(&data[2]) ? get_be16(&data[2]) : settings_.resolution;
            if (to_pixels(get_be32(&data[16]), res) > settings_.max_window_width) return check(0x05, 0x26, 0x00);
        }
        // A short payload replaces just the leading bytes, and bytes beyond the writable part are
        // ignored.
        std::copy_n(data.begin(), std::min(data.size(), kWindowWriteSize), window_.begin());
        return good;
    case kCodeGetWindow: {
        std::size_t n = data.size() >= 2 ? data[1] : kWindowReadSize;
        n = std::min(n, kWindowReadSize);
        good.data.assign(window_.begin(), window_.begin() + n);
        return good;
    }
    case kCodeRescan:
        if (!page_.active) return check(0x05, 0x2C, 0x00);
        // Only the position goes back. page_.lost stays set, so bytes are not lost a second time.
        page_.offset = 0;
        return good;
    case kCodeScanReady:
        return settings_.paper ? good : check(0x02, 0x3A, 0x00);
    case kCodeScan:
        // The feeder turns empty at the SCAN after the last sheet, not when that sheet is taken.
        // With two sheets, the third SCAN is the first to fail.
        if (settings_.sheets && sheets_left_ == 0) settings_.paper = false; // the feeder is empty
        if (!settings_.paper) return check(0x02, 0x3A, 0x00);
        if (!start_page()) return check(0x05, 0x24, 0x00);
        not_ready_left_ = settings_.not_ready_reads;
        // Counted down after start_page has succeeded, so a refused window does not use up a
        // sheet.
        if (settings_.sheets) --sheets_left_;
        return good;
    case kCodeRead: {
        if (data.size() < 4) return check(0x05, 0x24, 0x00);
        if (!page_.active) return check(0x05, 0x2C, 0x00);
        // Answers with good status and no data, leaving the position alone, so the host has to ask
        // again.
        if (not_ready_left_ > 0) {
            --not_ready_left_;
            return good;
        }
        if (settings_.jam_at && page_.offset >= settings_.jam_at) {
            page_ = Page{};
            return check(0x03, 0x80, 0x01); // paper jam: the page is lost
        }
        std::uint64_t chunk = std::min<std::uint64_t>(get_be32(data.data()), page_.total - page_.offset);
        if (settings_.read_limit) chunk = std::min<std::uint64_t>(chunk, settings_.read_limit);
        // Stops exactly at the jam. With jam_at 1000 and requests of 600 bytes, the reads give
        // 600, then 400, then the jam. The test above ensures that this subtraction cannot go
        // below zero.
        if (settings_.jam_at) chunk = std::min<std::uint64_t>(chunk, settings_.jam_at - page_.offset);
        if (settings_.data_status) good.status = settings_.data_status;
        good.page_from = page_.offset;
        std::uint64_t sent = chunk;
        if (settings_.lost_bytes && !page_.lost && chunk > 0) {
            // Cuts the end off one chunk per page while the position advances by the whole chunk.
            // For a chunk of 1000 with 10 lost, 990 are announced and sent, and the next READ
            // starts 10 bytes further on.
            sent -= std::min<std::uint64_t>(settings_.lost_bytes, chunk);
            page_.lost = true;
        }
        good.page_count = static_cast<std::uint32_t>(sent);
        page_.offset += chunk;
        return good;
    }
    case kCodeCancel:
        // Ends the page but keeps the session's lock.
        page_ = Page{};
        return good;
    case kCodeGetInfo:
        if (data.empty()) return check(0x05, 0x24, 0x00);
        good.data = info_block(data[0]);
        if (good.data.empty()) return check(0x05, 0x24, 0x00);
        return good;
    default:
        return check(0x05, 0x20, 0x00);
    }
}

// Converts a window length into pixels, rounding down, with a divisor of 0 read as 1. Unit 0
// counts inches, unit 1 millimetres, each divided by the divisor; other units are pixels. 2100
// with unit 1 and divisor 10 at 300 dpi gives 2100 * 300 * 10 / 2540 = 2480.
std::uint32_t Simulator::to_pixels(std::uint32_t value, std::uint16_t resolution) const
{
    std::uint64_t divisor = get_be16(&unit_[4]) ? get_be16(&unit_[4]) : 1;
    std::uint64_t v = value;
    std::uint64_t pixels = unit_[2] == 0   ? v * resolution / divisor
                           : unit_[2] == 1 ? v * resolution * 10 / (254 * divisor)
                                           : v / divisor;
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(pixels, 0xFFFFFFFFu));
}

// The opposite way: expresses a length in tenths of a millimetre in the host's unit. With unit 1
// and divisor 10 the number is unchanged. For pixels the division by 254 comes before the
// multiplication, so the result is a whole pixel count times the divisor.
std::uint32_t Simulator::from_tenth_mm(std::uint32_t value, std::uint16_t resolution) const
{
    std::uint64_t divisor = get_be16(&unit_[4]) ? get_be16(&unit_[4]) : 1;
    std::uint64_t v = value;
    std::uint64_t out = unit_[2] == 0 ? v * divisor / 254 : unit_[2] == 1 ? v * divisor / 10 : v * resolution / 254 * divisor;
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(out, 0xFFFFFFFFu));
}

bool Simulator::start_page()
{
    // Built aside and moved into page_ at the end, so a refused SCAN leaves the previous page
    // untouched.
    Page page;
    page.resolution_x = get_be16(&window_[2]) ? get_be16(&window_[2]) : settings_.resolution;
    page.resolution_y = get_be16(&window_[4]) ? get_be16(&window_[4]) : settings_.resolution;
    page.width = to_pixels(get_be32(&window_[16]), page.resolution_x);
    if (page.width == 0) page.width = static_cast<std::uint32_t>(std::uint64_t{settings_.paper_width} * page.resolution_x / 254);
    // Paper sizes are in tenths of a millimetre, 254 to the inch: 2970 at 300 dpi gives 3507
    // lines.
    std::uint32_t paper_lines = static_cast<std::uint32_t>(std::uint64_t{settings_.paper_length} * page.resolution_y / 254);
    if (window_[75] == 3) {
        // Length follows the paper, up to the window's third length when it gives one.
        std::uint32_t most = to_pixels(get_be32(&window_[28]), page.resolution_y);
        page.lines = most ? std::min(most, paper_lines) : paper_lines;
    } else {
        page.lines = to_pixels(get_be32(&window_[20]), page.resolution_y);
        if (page.lines == 0) page.lines = paper_lines;
    }
    std::uint8_t type = window_[35];
    page.kind = type <= 1 ? PageKind::Bilevel : type == 2 ? PageKind::Gray : PageKind::Color;
    page.format = window_[44];
    if (page.width == 0 || page.lines == 0) return false;
    if (page.format == kWindowFormatJpeg || page.format == kWindowFormatTiff || page.format == kWindowFormatTiffAlt) {
        // A JPEG stream holds at most kMaxStreamLines lines: a longer page is sent as its first
        // kMaxStreamLines lines while the scan result counts them all, as a scanner's stream of a
        // long page does.
        if (page.width > kMaxStreamLines) return false;
        const std::uint32_t coded = std::min(page.lines, kMaxStreamLines);
        page.stream = page.format == kWindowFormatJpeg
                          ? make_jpeg_stream(page.kind, page.width, coded, settings_.jpeg_quality,
                                             page.resolution_x, page.resolution_y)
                          : make_tiff_stream(page.kind, page.width, coded, settings_.jpeg_quality,
                                             page.format == kWindowFormatTiff ? 6 : 7, page.resolution_x,
                                             page.resolution_y);
        if (page.stream.empty()) return false;
        page.total = page.stream.size();
    } else {
        // Format 0 marks a raw page, whatever unknown value the window held. info_block relies on
        // that to choose how it counts delivered lines.
        page.format = 0;
        std::uint64_t w = page.width;
        // Each line starts on a byte boundary: 2480 pixels take 310 bytes as bilevel, 2480 as gray
        // and 7440 as colour.
        page.line_bytes = page.kind == PageKind::Bilevel ? (w + 7) / 8 : page.kind == PageKind::Gray ? w : 3 * w;
        page.total = page.line_bytes * page.lines;
        if (page.total > kMaxRawPage) return false;
    }
    page.active = true;
    page_ = std::move(page);
    width_queries_left_ = settings_.line_width_delay;
    return true;
}

// Copies or draws count bytes of the page from offset, which the caller must keep within the
// page's total. It does not use page_.offset, because READ has already advanced that when the data
// are drawn.
void Simulator::page_range(std::uint64_t offset, std::uint64_t count, std::uint8_t* out) const
{
    if (count == 0) return; // `out` may be null then
    if (!page_.stream.empty()) {
        std::memcpy(out, page_.stream.data() + offset, count);
        return;
    }
    std::vector<std::uint8_t> line(page_.line_bytes);
    std::uint64_t end = offset + count;
    while (offset < end) {
        auto y = static_cast<std::uint32_t>(offset / page_.line_bytes);
        std::uint64_t start = std::uint64_t{y} * page_.line_bytes;
        std::uint64_t from = offset - start;
        std::uint64_t take = std::min(page_.line_bytes - from, end - offset);
        // A whole line is drawn in place; a part of one through the line buffer.
        std::uint8_t* to = take == page_.line_bytes ? out : line.data();
        if (page_.kind == PageKind::Bilevel) {
            pattern_bilevel_line(y, page_.width, to);
        } else {
            for (std::uint32_t x = 0; x < page_.width; ++x) {
                if (page_.kind == PageKind::Gray) to[x] = pattern_gray(x, y);
                else pattern_rgb(x, y, &to[std::size_t{x} * 3]);
            }
        }
        if (to != out) std::memcpy(out, line.data() + from, take);
        out += take;
        offset += take;
    }
}

std::vector<std::uint8_t> Simulator::info_block(std::uint8_t sub_code)
{
    std::uint16_t res_x = get_be16(&mode_[24]), res_y = get_be16(&mode_[26]);
    if (sub_code == IIT_INFO_SCANRESULT) {
        std::vector<std::uint8_t> block(kScanResultSize, 0);
        put_be16(&block[2], page_.active ? page_.resolution_x : res_x);
        put_be16(&block[4], page_.active ? page_.resolution_y : res_y);
        // The first queries of a page return the resolutions with zeros for the rest; the host
        // must ask again to learn the width.
        if (page_.active && width_queries_left_ > 0) {
            --width_queries_left_; // the line width is not known yet
        } else if (page_.active) {
            // A raw page reports the whole lines fetched so far, while an encoded stream reports
            // all lines from the start.
            std::uint32_t delivered = page_.format ? page_.lines
                                                   : static_cast<std::uint32_t>(page_.offset / page_.line_bytes);
            put_be32(&block[8], page_.width);
            put_be32(&block[12], delivered);
            put_be32(&block[16], page_.width);
            put_be32(&block[20], page_.lines);
            put_be32(&block[24], static_cast<std::uint32_t>(page_.total >> 32));
            put_be32(&block[28], static_cast<std::uint32_t>(page_.total));
        }
        return block;
    }
    if (sub_code == IIT_INFO_PAGEMEMORY) {
        std::vector<std::uint8_t> block(kPageMemorySize, 0);
        block[2] = 0x48;
        block[3] = 0x05;
        const std::uint32_t lengths[7] = {9140, 150000, 4200, 2100, 2970, 9140, 150000};
        for (int i = 0; i < 7; ++i) put_be32(&block[4 + 4 * i], from_tenth_mm(lengths[i], i % 2 ? res_y : res_x));
        return block;
    }
    if (sub_code == IIT_INFO_PAPERSIZE) {
        std::vector<std::uint8_t> block(kPaperSizeSize, 0);
        std::uint8_t width_bits = settings_.paper && settings_.width_detected ? 0x02 : 0x00;
        // A configured result replaces the detected bits altogether, but not without paper.
        if (settings_.paper && settings_.width_result) width_bits = settings_.width_result;
        block[2] = static_cast<std::uint8_t>(width_bits | (settings_.paper ? 0x04 : 0x00));
        put_be32(&block[4], from_tenth_mm(9140, res_x));
        put_be32(&block[8], from_tenth_mm(2100, res_x));
        put_be32(&block[12], from_tenth_mm(settings_.paper_length, res_y));
        put_be32(&block[16], settings_.paper ? from_tenth_mm(settings_.paper_width, res_x) : 0);
        put_be32(&block[20], from_tenth_mm(150000, res_y));
        return block;
    }
    // Empty stands for an unknown sub code, which answer() turns into a CHECK CONDITION.
    return {};
}

// Serves one read from the front of the queue and does not join two items, so transfer boundaries
// stay visible to the host. The session is ignored: whoever reads next gets the next bytes. An
// empty queue yields Silent.
BulkInResult Simulator::bulk_in(std::uint64_t, BYTE* buffer, DWORD size)
{
    std::lock_guard<std::mutex> guard(mutex_);
    WireEvent event{false, {}, size};
    BulkInResult result{BulkInResult::Kind::Silent, 0, 0};
    if (!tx_.empty()) {
        InItem& head = tx_.front();
        if (head.fail) {
            result = {BulkInResult::Kind::Failed, 0, head.error};
            tx_.pop_front();
        } else if (head.forever) {
            result = {BulkInResult::Kind::ZeroLength, 0, 0};
        } else if (head.bytes.empty()) {
            result = {BulkInResult::Kind::ZeroLength, 0, 0};
            tx_.pop_front();
        } else {
            // A buffer smaller than the item takes a part, and taken remembers where the next read
            // goes on.
            std::size_t n = std::min<std::size_t>(size, head.bytes.size() - head.taken);
            std::memcpy(buffer, head.bytes.data() + head.taken, n);
            event.bytes.assign(head.bytes.begin() + head.taken,
                               head.bytes.begin() + head.taken + std::min(n, kTraceBytes));
            head.taken += n;
            if (head.taken == head.bytes.size()) {
                // Keeps the larger buffer for the next READ answer. The trace has copied its bytes
                // by now, so moving them out is harmless.
                if (head.bytes.capacity() > spare_.capacity()) spare_ = std::move(head.bytes);
                tx_.pop_front();
            }
            result = {BulkInResult::Kind::Data, static_cast<DWORD>(n), 0};
        }
    }
    event.zero_length_packet = result.kind == BulkInResult::Kind::ZeroLength;
    event.failed = result.kind == BulkInResult::Kind::Failed || result.kind == BulkInResult::Kind::Silent;
    record(std::move(event));
    return result;
}

bool Simulator::pipe_configuration(platform::usb::USBSCAN_PIPE_CONFIGURATION& out)
{
    std::lock_guard<std::mutex> guard(mutex_);
    if (!settings_.pipe_configuration) return false;
    using namespace platform::usb;
    out = {};
    out.PipeInfo[0] = {512, 0x81, 0, UsbdPipeTypeBulk};
    out.PipeInfo[1] = {512, 0x02, 0, UsbdPipeTypeBulk};
    out.NumberOfPipes = 2;
    if (settings_.interrupt_pipe) {
        out.PipeInfo[2] = {8, 0x83, 16, UsbdPipeTypeInterrupt};
        out.NumberOfPipes = 3;
    }
    return true;
}

bool Simulator::accept_timeouts(const platform::usb::USBSCAN_TIMEOUT&)
{
    std::lock_guard<std::mutex> guard(mutex_);
    return settings_.accept_timeouts;
}

bool Simulator::accept_event_wait()
{
    std::lock_guard<std::mutex> guard(mutex_);
    return settings_.accept_event_wait;
}

void Simulator::session_closed(std::uint64_t session)
{
    std::lock_guard<std::mutex> guard(mutex_);
    // Frees the lock if the closing session held it. The page and the queued answers remain for
    // the next session.
    if (lock_owner_ == session) lock_owner_ = 0;
}

void Simulator::add_fault(const Fault& fault)
{
    std::lock_guard<std::mutex> guard(mutex_);
    // Appended last, so earlier faults matching the same command take precedence.
    settings_.faults.push_back(fault);
}

void Simulator::clear_faults()
{
    std::lock_guard<std::mutex> guard(mutex_);
    settings_.faults.clear();
    // The index would otherwise point into the emptied list when a half-received command
    // completes.
    pending_fault_ = -1;
}

void Simulator::set_paper(bool present, std::uint32_t width)
{
    std::lock_guard<std::mutex> guard(mutex_);
    settings_.paper = present;
    // A width of 0 keeps the present paper width.
    if (width) settings_.paper_width = width;
}

void Simulator::raise_event(const std::array<std::uint8_t, 8>& event) { raise_interrupt(event); }

void Simulator::queue_stale(const std::vector<std::uint8_t>& bytes)
{
    std::lock_guard<std::mutex> guard(mutex_);
    // Goes behind what is already queued and is therefore read before the answer to the next
    // command.
    tx_.push_back({bytes});
}

std::vector<WireEvent> Simulator::trace() const
{
    std::lock_guard<std::mutex> guard(mutex_);
    return trace_;
}

void Simulator::clear_trace()
{
    std::lock_guard<std::mutex> guard(mutex_);
    // The running total commands_taken_ and its file are not reset.
    trace_.clear();
    commands_.clear();
}

std::vector<std::uint8_t> Simulator::commands() const
{
    std::lock_guard<std::mutex> guard(mutex_);
    return commands_;
}

std::size_t Simulator::pending_in_bytes() const
{
    std::lock_guard<std::mutex> guard(mutex_);
    std::size_t n = 0;
    // Items without bytes, such as empty packets or a failing read, count as 1, so 0 means that
    // the queue is really empty.
    for (const InItem& item : tx_) n += item.bytes.empty() ? 1 : item.bytes.size() - item.taken;
    return n;
}

std::uint64_t Simulator::lock_owner() const
{
    std::lock_guard<std::mutex> guard(mutex_);
    return lock_owner_;
}

std::vector<std::uint8_t> Simulator::window() const
{
    std::lock_guard<std::mutex> guard(mutex_);
    return {window_.begin(), window_.end()};
}

std::array<std::uint8_t, 8> Simulator::unit_page() const
{
    std::lock_guard<std::mutex> guard(mutex_);
    return unit_;
}

std::array<std::uint8_t, 16> Simulator::action_page() const
{
    std::lock_guard<std::mutex> guard(mutex_);
    // The stored page, without the change progress that MODE SENSE adds to its reply.
    return action_;
}

std::uint16_t Simulator::resolution_x() const
{
    std::lock_guard<std::mutex> guard(mutex_);
    return get_be16(&mode_[24]);
}

std::vector<std::uint8_t> Simulator::page_bytes() const
{
    std::lock_guard<std::mutex> guard(mutex_);
    // Gives the whole page regardless of how much was read, including bytes that a READ left out
    // as lost. Without an active page the result is empty.
    std::vector<std::uint8_t> out(page_.active ? page_.total : 0);
    if (!out.empty()) page_range(0, out.size(), out.data());
    return out;
}

PageKind Simulator::page_kind() const
{
    std::lock_guard<std::mutex> guard(mutex_);
    return page_.kind;
}

std::uint32_t Simulator::page_width() const
{
    std::lock_guard<std::mutex> guard(mutex_);
    return page_.width;
}

std::uint32_t Simulator::page_lines() const
{
    std::lock_guard<std::mutex> guard(mutex_);
    return page_.lines;
}

} // namespace sim
