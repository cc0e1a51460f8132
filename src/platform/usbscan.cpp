/*
 * Presents attached devices as handles that can be opened, read, written and controlled. A
 * registry maps normalised port names to shared port states; opening a port wraps its state in a
 * DeviceHandle, which passes requests to the device under its own session number. Interrupt events
 * and waits meet in the port state: an event goes to the oldest armed wait or is queued, and a
 * wait takes a queued event before arming or blocking. The port mutex guards both queues, and
 * overlapped requests are completed with that mutex released.
 */
#include "platform/usbscan.h"

#include "platform/clock.h"
#include "platform/event.h"
#include "platform/files.h"
#include "platform/module.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <deque>
#include <map>
#include <mutex>
#include <vector>

namespace platform::usb {

class DeviceHandle;

// An armed overlapped wait. The pointers are not owned: the handle removes its entries before it
// dies, and the caller's buffer and OVERLAPPED must stay valid until completion.
struct PendingWait {
    DeviceHandle* owner;
    BYTE* out;
    OVERLAPPED* overlapped;
};

// At most one of the two queues holds entries: an event is queued only when no wait is armed, and
// a wait is armed only when no event is queued, both decided under the mutex.
struct PortState {
    std::shared_ptr<Device> device;
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::array<BYTE, 8>> events;
    std::deque<PendingWait> waits;
};

namespace {

std::u16string port_key(std::u16string_view port)
{
    if (port.size() >= 4 && port.substr(0, 4) == u"\\\\.\\") port.remove_prefix(4);
    std::u16string key(port);
    // Only ASCII units reach tolower, whose argument must fit an unsigned char. "\\.\Usbscan0" and
    // "USBSCAN0" both end as "usbscan0".
    for (char16_t& c : key)
        if (c < 0x80) c = static_cast<char16_t>(std::tolower(static_cast<int>(c)));
    return key;
}

struct Registry {
    std::mutex mutex;
    std::map<std::u16string, std::shared_ptr<PortState>> ports;
};

Registry& ports()
{
    static Registry registry;
    return registry;
}

std::atomic<std::uint64_t> g_next_session{1};
// Stays true after devices are detached, so a port list emptied on purpose is not refilled with
// the default scanners.
std::atomic<bool> g_ever_attached{false};

void attach_default_devices()
{
    static std::once_flag once;
    std::call_once(once, [] {
        // Tested again because another thread may have attached a device since open_device looked.
        if (g_ever_attached) return;
        const char* configured = std::getenv("SCAN_SIM_LIBRARY");
        std::string path = configured && *configured ? configured : platform_library_directory() + "/libscansim.so";
        // RTLD_NOW makes an unresolved symbol fail here and not in a later call. After a failure
        // no port is added, and the load is not tried again.
        void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!library) return;
        auto attach = reinterpret_cast<int (*)()>(dlsym(library, "scan_sim_attach_default"));
        if (attach) attach();
        // The library stays loaded: the scanners it attached live in it.
    });
}

void complete(OVERLAPPED* overlapped, DWORD error, DWORD count)
{
    if (!overlapped) return;
    // The results are stored before the event is set, so a thread woken by it finds them in place.
    overlapped->Internal = error;
    overlapped->InternalHigh = count;
    if (overlapped->hEvent) SetEvent(overlapped->hEvent);
}

} // namespace

class DeviceHandle : public HandleObject {
public:
    DeviceHandle(std::shared_ptr<PortState> port, bool overlapped)
        : port_(std::move(port)), session_(g_next_session++), overlapped_(overlapped)
    {
    }

    ~DeviceHandle() override
    {
        // Must come before the handle goes away, since armed waits point back to it.
        cancel_waits();
        port_->device->session_closed(session_);
    }

    BOOL read(void* buffer, DWORD size, DWORD* done, OVERLAPPED* overlapped) override
    {
        if (done) *done = 0;
        if (!buffer && size) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        BulkInResult result = port_->device->bulk_in(session_, static_cast<BYTE*>(buffer), size);
        switch (result.kind) {
        case BulkInResult::Kind::Data:
        case BulkInResult::Kind::ZeroLength: {
            // Caps the device's count at the caller's size: a report of 600 for a 512-byte read
            // counts as 512.
            DWORD count = result.kind == BulkInResult::Kind::Data ? std::min(result.count, size) : 0;
            if (done) *done = count;
            complete(overlapped, 0, count);
            SetLastError(ERROR_SUCCESS);
            return TRUE;
        }
        case BulkInResult::Kind::Silent:
            if (timeouts_.TimeoutRead) current_clock().sleep_ms(timeouts_.TimeoutRead * 1000u);
            SetLastError(ERROR_SEM_TIMEOUT);
            return FALSE;
        case BulkInResult::Kind::Failed:
        default:
            // A failure that carries no code still gets one, so the caller never sees a failed
            // read with a success code.
            SetLastError(result.error ? result.error : ERROR_GEN_FAILURE);
            return FALSE;
        }
    }

    BOOL write(const void* buffer, DWORD size, DWORD* done, OVERLAPPED* overlapped) override
    {
        if (done) *done = 0;
        if (!buffer && size) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        DWORD error = port_->device->bulk_out(session_, static_cast<const BYTE*>(buffer), size);
        if (error == ERROR_SEM_TIMEOUT && timeouts_.TimeoutWrite)
            current_clock().sleep_ms(timeouts_.TimeoutWrite * 1000u);
        if (error) {
            SetLastError(error);
            return FALSE;
        }
        if (done) *done = size;
        complete(overlapped, 0, size);
        SetLastError(ERROR_SUCCESS);
        return TRUE;
    }

    BOOL io_control(DWORD code, const void* in, DWORD in_size, void* out, DWORD out_size, DWORD* returned,
                    OVERLAPPED* overlapped) override
    {
        if (returned) *returned = 0;
        switch (code) {
        case IOCTL_SET_TIMEOUT: {
            if (!in || in_size < sizeof(USBSCAN_TIMEOUT)) return fail(ERROR_INVALID_PARAMETER);
            USBSCAN_TIMEOUT timeouts;
            std::memcpy(&timeouts, in, sizeof timeouts);
            // The device is asked before anything is stored, so a refusal leaves the previous
            // time-outs in force.
            if (!port_->device->accept_timeouts(timeouts)) return fail(ERROR_INVALID_FUNCTION);
            timeouts_ = timeouts;
            complete(overlapped, 0, 0);
            return TRUE;
        }
        case IOCTL_GET_PIPE_CONFIGURATION: {
            if (!out || out_size < sizeof(USBSCAN_PIPE_CONFIGURATION)) return fail(ERROR_INVALID_PARAMETER);
            USBSCAN_PIPE_CONFIGURATION configuration{};
            if (!port_->device->pipe_configuration(configuration)) return fail(ERROR_INVALID_FUNCTION);
            std::memcpy(out, &configuration, sizeof configuration);
            if (returned) *returned = sizeof configuration;
            complete(overlapped, 0, sizeof configuration);
            return TRUE;
        }
        case IOCTL_WAIT_ON_DEVICE_EVENT:
            if (!out || out_size < 8) return fail(ERROR_INVALID_PARAMETER);
            if (!port_->device->accept_event_wait()) return fail(ERROR_INVALID_FUNCTION);
            return wait_event(static_cast<BYTE*>(out), returned, overlapped);
        case IOCTL_CANCEL_IO: {
            if (!in || in_size < sizeof(DWORD)) return fail(ERROR_INVALID_PARAMETER);
            if (!port_->device->accept_event_wait()) return fail(ERROR_INVALID_FUNCTION);
            DWORD pipe;
            std::memcpy(&pipe, in, sizeof pipe);
            // Waits are the only requests that stay pending after their call returns, so the read
            // and write selectors succeed with nothing to cancel. Waits of other handles on the
            // port remain armed.
            if (pipe == EVENT_PIPE || pipe == ALL_PIPE) cancel_waits();
            complete(overlapped, 0, 0);
            return TRUE;
        }
        default:
            return fail(ERROR_INVALID_FUNCTION);
        }
    }

    BOOL cancel_io() override
    {
        cancel_waits();
        return TRUE;
    }

    std::uint64_t session() const { return session_; }
    const USBSCAN_TIMEOUT& timeouts() const { return timeouts_; }

private:
    static BOOL fail(DWORD error)
    {
        SetLastError(error);
        return FALSE;
    }

    BOOL wait_event(BYTE* out, DWORD* returned, OVERLAPPED* overlapped)
    {
        // Held from the look at the event queue until the wait is armed, so an event raised in
        // between cannot be missed.
        std::unique_lock<std::mutex> lock(port_->mutex);
        if (!port_->events.empty()) {
            std::memcpy(out, port_->events.front().data(), 8);
            port_->events.pop_front();
            lock.unlock();
            if (returned) *returned = 8;
            complete(overlapped, 0, 8);
            return TRUE;
        }
        if (overlapped_ && overlapped) {
            // Marked pending before the lock is released: afterwards raise_interrupt may complete
            // the request at once, and a later store would overwrite its result.
            overlapped->Internal = ERROR_IO_PENDING;
            overlapped->InternalHigh = 0;
            port_->waits.push_back({this, out, overlapped});
            SetLastError(ERROR_IO_PENDING);
            return FALSE;
        }
        // Seconds become milliseconds, 5 giving 5000. Here 0 really blocks without limit, unlike a
        // silent read, which fails at once.
        DWORD timeout = timeouts_.TimeoutEvent ? timeouts_.TimeoutEvent * 1000u : INFINITE;
        // raise_interrupt wakes every blocked waiter although one event serves only one of them,
        // so the queue is tested again after waking.
        bool got = current_clock().wait(lock, port_->changed, timeout, [this] { return !port_->events.empty(); });
        if (!got) return fail(ERROR_SEM_TIMEOUT);
        std::memcpy(out, port_->events.front().data(), 8);
        port_->events.pop_front();
        if (returned) *returned = 8;
        return TRUE;
    }

    void cancel_waits()
    {
        std::vector<OVERLAPPED*> cancelled;
        {
            // Entries leave the list under the mutex, here or in raise_interrupt, so no wait is
            // completed twice.
            std::lock_guard<std::mutex> guard(port_->mutex);
            auto& waits = port_->waits;
            for (auto it = waits.begin(); it != waits.end();) {
                if (it->owner == this) {
                    cancelled.push_back(it->overlapped);
                    it = waits.erase(it);
                } else {
                    ++it;
                }
            }
        }
        for (OVERLAPPED* overlapped : cancelled) complete(overlapped, ERROR_OPERATION_ABORTED, 0);
    }

    std::shared_ptr<PortState> port_;
    std::uint64_t session_;
    bool overlapped_;
    USBSCAN_TIMEOUT timeouts_{30, 30, 0};
};

void Device::raise_interrupt(const std::array<BYTE, 8>& event)
{
    // The shared pointer keeps the port state alive to the end of this call even if the device is
    // detached meanwhile.
    std::shared_ptr<PortState> port = port_.lock();
    if (!port) return;
    OVERLAPPED* overlapped = nullptr;
    {
        std::lock_guard<std::mutex> guard(port->mutex);
        if (port->waits.empty()) {
            port->events.push_back(event);
        } else {
            PendingWait wait = port->waits.front();
            port->waits.pop_front();
            std::memcpy(wait.out, event.data(), 8);
            overlapped = wait.overlapped;
        }
    }
    port->changed.notify_all();
    // Does nothing when the event was queued, because no OVERLAPPED was taken then.
    complete(overlapped, 0, 8);
}

void attach_device(std::u16string_view port, std::shared_ptr<Device> device)
{
    g_ever_attached = true;
    auto state = std::make_shared<PortState>();
    state->device = device;
    // Set before the port is published, so a device that can be opened can already deliver events.
    // The device holds its state weakly, as the state owns the device.
    device->port_ = state;
    Registry& registry = ports();
    std::lock_guard<std::mutex> guard(registry.mutex);
    // Replaces a device already on this port; handles opened earlier keep the old state and go on
    // talking to the old device.
    registry.ports[port_key(port)] = std::move(state);
}

void detach_device(std::u16string_view port)
{
    Registry& registry = ports();
    std::lock_guard<std::mutex> guard(registry.mutex);
    auto found = registry.ports.find(port_key(port));
    if (found == registry.ports.end()) return;
    // Later interrupts are dropped from here on. Open handles still share the state, so their
    // reads and writes go on, and armed waits stay until cancelled or the handle closes.
    found->second->device->port_.reset();
    registry.ports.erase(found);
}

void detach_all_devices()
{
    Registry& registry = ports();
    std::lock_guard<std::mutex> guard(registry.mutex);
    for (auto& entry : registry.ports) entry.second->device->port_.reset();
    registry.ports.clear();
}

HANDLE open_device(const std::u16string& name, DWORD, DWORD disposition, DWORD flags)
{
    // Has to run before the registry mutex is taken, because attaching a device locks that same
    // mutex.
    if (!g_ever_attached) attach_default_devices();
    std::shared_ptr<PortState> port;
    {
        Registry& registry = ports();
        std::lock_guard<std::mutex> guard(registry.mutex);
        auto found = registry.ports.find(port_key(name));
        if (found != registry.ports.end()) port = found->second;
    }
    if (!port) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    // The port exists at this point, so dispositions that would create or truncate a file are
    // refused.
    if (disposition != OPEN_EXISTING && disposition != OPEN_ALWAYS) {
        SetLastError(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }
    auto* handle = new (std::nothrow) DeviceHandle(std::move(port), (flags & FILE_FLAG_OVERLAPPED) != 0);
    if (!handle) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return INVALID_HANDLE_VALUE;
    }
    SetLastError(ERROR_SUCCESS);
    return static_cast<HandleObject*>(handle);
}

bool handle_timeouts(HANDLE handle, USBSCAN_TIMEOUT& out)
{
    // The cast gives null for a handle of another kind, which is reported as false with `out`
    // unchanged.
    auto* device = dynamic_cast<DeviceHandle*>(handle_object(handle));
    if (!device) return false;
    out = device->timeouts();
    return true;
}

std::size_t pending_event_waits(std::u16string_view port)
{
    Registry& registry = ports();
    std::shared_ptr<PortState> state;
    {
        // The registry lock ends before the port's lock is taken, so the two are never held
        // together.
        std::lock_guard<std::mutex> guard(registry.mutex);
        auto found = registry.ports.find(port_key(port));
        if (found == registry.ports.end()) return 0;
        state = found->second;
    }
    std::lock_guard<std::mutex> guard(state->mutex);
    return state->waits.size();
}

} // namespace platform::usb
