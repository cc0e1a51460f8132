// The module's exported entry points and its class object.
#include "CWIADevice.h"

#include "DebugLog.h"
#include "platform/module.h"
#include "wiagate.h"

#include <new>

using namespace platform;

namespace {

HINSTANCE g_hInstance = nullptr;
// Live class and driver objects plus server locks: the module may go at 0.
volatile LONG g_cModuleRefs = 0;

constexpr const char* kAttachText = "AIO DllMain DLL_PROCESS_ATTACH Called.\r\n";
constexpr const char* kDetachText = "AIO DllMain DLL_PROCESS_DETACH Called.\r\n";

} // namespace

// The count is raised by each class object and each server lock, and DllCanUnloadNow reads it.
// Every call needs one matching DllRelease, or the module stays loaded or goes too early.
void DllAddRef() { InterlockedIncrement(&g_cModuleRefs); }
void DllRelease() { InterlockedDecrement(&g_cModuleRefs); }
LONG DllObjectCount() { return __atomic_load_n(&g_cModuleRefs, __ATOMIC_SEQ_CST); }
HINSTANCE DllInstance() { return g_hInstance; }

// On attach the text goes to the debugger first, since the log can take lines only after
// DebugLogInit. On detach the order is reversed: the last line must be logged before DebugLogTerm
// closes the file.
WIAGATE_API BOOL DllMain(HINSTANCE instance, DWORD reason, void*)
{
    if (reason == DLL_PROCESS_ATTACH) {
        OutputDebugStringA(kAttachText);
        g_hInstance = instance;
        // Thread start and exit notices are switched off, as only process attach and detach are
        // handled.
        DisableThreadLibraryCalls(instance);
        DebugLogInit("WGTRACE.log", "WGTRACE.bak");
        DebugLogPrint(u"AIO DllMain DLL_PROCESS_ATTACH Called.\r\n");
    } else if (reason == DLL_PROCESS_DETACH) {
        OutputDebugStringA(kDetachText);
        DebugLogPrint(u"AIO DllMain DLL_PROCESS_DETACH Called.\r\n");
        DebugLogTerm();
    }
    return TRUE;
}

WIAGATE_API HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, void** object)
{
    if (!object) return E_INVALIDARG;
    if (clsid != CLSID_WiaGateDevice) return CLASS_E_CLASSNOTAVAILABLE;
    if (riid != IID_IUnknown && riid != IID_IClassFactory) return E_NOINTERFACE;
    // The factory is handed over without an AddRef, so the caller's Release has to balance the
    // count the object starts with.
    auto* factory = new (std::nothrow) CWIADeviceClassFactory();
    if (!factory) return E_OUTOFMEMORY;
    *object = static_cast<IClassFactory*>(factory);
    return S_OK;
}

WIAGATE_API HRESULT DllCanUnloadNow(void) { return DllObjectCount() == 0 ? S_OK : S_FALSE; }

WIAGATE_API int DliHook(void) { return 0; }

CWIADeviceClassFactory::CWIADeviceClassFactory()
{
    DllAddRef();
    DebugLogPrint(u"CWIADeviceClassFactory::CWIADeviceClassFactory Called.\r\n");
}

CWIADeviceClassFactory::~CWIADeviceClassFactory()
{
    DebugLogPrint(u"CWIADeviceClassFactory::~CWIADeviceClassFactory Called.\r\n");
    // Comes last, because the module may be unloaded once the count reaches 0.
    DllRelease();
}

HRESULT CWIADeviceClassFactory::QueryInterface(REFIID riid, void** object)
{
    if (!object) return E_INVALIDARG;
    *object = nullptr;
    if (riid != IID_IUnknown && riid != IID_IClassFactory) return E_NOINTERFACE;
    *object = static_cast<IClassFactory*>(this);
    AddRef();
    return S_OK;
}

ULONG CWIADeviceClassFactory::AddRef() { return static_cast<ULONG>(InterlockedIncrement(&m_cRef)); }

ULONG CWIADeviceClassFactory::Release()
{
    LONG left = InterlockedDecrement(&m_cRef);
    if (left == 0) delete this;
    // Uses the local copy, since the object and its counter may already be deleted.
    return static_cast<ULONG>(left);
}

HRESULT CWIADeviceClassFactory::LockServer(BOOL lock)
{
    if (lock)
        DllAddRef();
    else
        DllRelease();
    return S_OK;
}

HRESULT CWIADeviceClassFactory::CreateInstance(IUnknown* outer, REFIID riid, void** object)
{
    // A refused call leaves no stale pointer behind for a caller that releases what it got.
    if (object) *object = nullptr;
    if (riid != IID_IStiUSD && riid != IID_IUnknown) return E_NOINTERFACE;
    // COM lets an outer object ask only for IUnknown when it aggregates, because it needs the
    // inner object's own identity.
    if (outer && riid != IID_IUnknown) return CLASS_E_NOAGGREGATION;
    auto* device = new (std::nothrow) CWIADevice(outer);
    if (!device) return E_OUTOFMEMORY;
    device->CheckLocaleFile();
    HRESULT hr = device->NonDelegatingQueryInterface(riid, object);
    // Gives up the reference held during creation. After a successful query the caller's reference
    // keeps the device alive; after a failed one this destroys it.
    device->NonDelegatingRelease();
    return hr;
}
