// The driver module's entry points, class object and driver object, called directly.
#include "CWIADevice.h"
#include "wiagate.h"

#include <gtest/gtest.h>

namespace {

// Serves both as a class identifier and as an interface identifier; the tests expect no match in
// either role.
constexpr IID kOtherIid{0x12345678, 0x1234, 0x1234, {1, 2, 3, 4, 5, 6, 7, 8}};

// An aggregating object that counts the references it is given.
class Outer final : public IUnknown {
public:
    HRESULT QueryInterface(REFIID, void** object) override
    {
        ++queries;
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return static_cast<ULONG>(++references); }
    // Nothing is deleted at zero, because the tests keep this object on the stack.
    ULONG Release() override { return static_cast<ULONG>(--references); }
    // Starts at 1 for the test's own hold, so finding 1 later means that the driver object holds
    // no reference.
    int references = 1;
    int queries = 0;
};

// Returns a reference the caller must release; a class object left over would make DllCanUnloadNow
// answer S_FALSE in later tests. ASSERT macros cannot be used in a function that returns a value,
// so a failure is only recorded and null may come back.
IClassFactory* class_object()
{
    void* object = nullptr;
    EXPECT_EQ(DllGetClassObject(CLSID_WiaGateDevice, IID_IClassFactory, &object), S_OK);
    return static_cast<IClassFactory*>(object);
}

TEST(DriverModule, ClassObjectResults)
{
    struct Case {
        const CLSID* clsid;
        const IID* iid;
        bool out;
        HRESULT expected;
    };
    const Case cases[] = {
        {&CLSID_WiaGateDevice, &IID_IClassFactory, false, E_INVALIDARG},
        {&kOtherIid, &kOtherIid, true, CLASS_E_CLASSNOTAVAILABLE}, // the class is tested first
        {&kOtherIid, &IID_IClassFactory, true, CLASS_E_CLASSNOTAVAILABLE},
        {&CLSID_WiaGateDevice, &IID_IStiUSD, true, E_NOINTERFACE},
        {&CLSID_WiaGateDevice, &IID_IUnknown, true, S_OK},
        {&CLSID_WiaGateDevice, &IID_IClassFactory, true, S_OK},
    };
    for (const Case& c : cases) {
        void* object = nullptr;
        EXPECT_EQ(DllGetClassObject(*c.clsid, *c.iid, c.out ? &object : nullptr), c.expected);
        // A successful row yields an object whose reference has to go back, or the module would
        // stay in use.
        if (object) static_cast<IUnknown*>(object)->Release();
    }
    GUID parsed{};
    ASSERT_TRUE(platform::guid_from_string(WIAGATE_CLSID_TEXT, parsed));
    // The class identifier exists both as text and as a binary constant, and the two must agree.
    EXPECT_EQ(parsed, CLSID_WiaGateDevice);
}

TEST(DriverModule, CreateInstanceResults)
{
    struct Case {
        bool aggregated;
        const IID* iid;
        HRESULT expected;
    };
    // With an outer object only IID_IUnknown may be asked for, since the outer object needs the
    // inner one's own IUnknown to control its lifetime. IWiaMiniDrv gives E_NOINTERFACE even then,
    // so the interface is tested before the aggregation rule.
    const Case cases[] = {
        {false, &IID_IStiUSD, S_OK},
        {false, &IID_IUnknown, S_OK},
        {false, &IID_IWiaMiniDrv, E_NOINTERFACE}, // although a made object answers it
        {false, &kOtherIid, E_NOINTERFACE},
        {true, &IID_IStiUSD, CLASS_E_NOAGGREGATION},
        {true, &IID_IUnknown, S_OK},
        {true, &IID_IWiaMiniDrv, E_NOINTERFACE},
    };
    IClassFactory* factory = class_object();
    ASSERT_NE(factory, nullptr);
    for (const Case& c : cases) {
        Outer outer;
        // The non-null start value makes it visible that a failed call stores null.
        void* object = reinterpret_cast<void*>(1);
        EXPECT_EQ(factory->CreateInstance(c.aggregated ? &outer : nullptr, *c.iid, &object), c.expected);
        if (SUCCEEDED(c.expected)) {
            ASSERT_NE(object, nullptr);
            static_cast<IUnknown*>(object)->Release();
        } else {
            EXPECT_EQ(object, nullptr);
        }
        // The inner object must keep no counted reference to its outer object, as the two would
        // then keep each other alive.
        EXPECT_EQ(outer.references, 1);
    }
    factory->Release();
    EXPECT_EQ(DllCanUnloadNow(), S_OK);
}

TEST(DriverModule, AggregatedObjectForwardsToItsOuterObject)
{
    IClassFactory* factory = class_object();
    Outer outer;
    IUnknown* inner = nullptr;
    ASSERT_EQ(factory->CreateInstance(&outer, IID_IUnknown, reinterpret_cast<void**>(&inner)), S_OK);
    factory->Release();

    IStiUSD* usd = nullptr;
    // inner is the object's own IUnknown and answers this query itself, so outer.queries stays 0
    // until the call on usd below.
    ASSERT_EQ(inner->QueryInterface(IID_IStiUSD, reinterpret_cast<void**>(&usd)), S_OK);
    EXPECT_EQ(outer.references, 2); // the interface handed out was counted by the outer object
    usd->AddRef();
    EXPECT_EQ(outer.references, 3);
    void* other = nullptr;
    // An object made without an outer one would hand out IWiaMiniDrv here; the refusal is the
    // outer object's answer passed on.
    EXPECT_EQ(usd->QueryInterface(IID_IWiaMiniDrv, &other), E_NOINTERFACE);
    EXPECT_EQ(outer.queries, 1);
    usd->Release();
    usd->Release();
    EXPECT_EQ(outer.references, 1);
    // The class object is already released, so the aggregated object alone keeps the module
    // loaded.
    EXPECT_EQ(DllCanUnloadNow(), S_FALSE);
    inner->Release();
    EXPECT_EQ(DllCanUnloadNow(), S_OK);
}

TEST(DriverModule, ServerLocksAndLiveObjectsKeepTheModule)
{
    EXPECT_EQ(DllCanUnloadNow(), S_OK);
    IClassFactory* factory = class_object();
    EXPECT_EQ(DllCanUnloadNow(), S_FALSE);
    EXPECT_EQ(factory->LockServer(TRUE), S_OK);
    // The class object is gone while the lock still stands, so the lock count belongs to the
    // module, and a second class object can undo it below.
    EXPECT_EQ(factory->Release(), 0u);
    EXPECT_EQ(DllCanUnloadNow(), S_FALSE);
    factory = class_object();
    EXPECT_EQ(factory->LockServer(FALSE), S_OK);
    factory->Release();
    EXPECT_EQ(DllCanUnloadNow(), S_OK);
    EXPECT_EQ(DliHook(), 0);
    EXPECT_EQ(DllMain(nullptr, DLL_THREAD_ATTACH, nullptr), TRUE);
}

// A driver object that was never initialised has no transport: what needs one is refused, and
// what the object answers alone still works.
TEST(DriverModule, UninitialisedDriverObject)
{
    IClassFactory* factory = class_object();
    IStiUSD* usd = nullptr;
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_IStiUSD, reinterpret_cast<void**>(&usd)), S_OK);
    factory->Release();

    DWORD error = 7;
    STI_DEVICE_STATUS status{};
    STI_DIAG diag{};
    STI_ERROR_INFO info{};
    // Preset values separate the fields GetLastErrorInfo writes from those it leaves: the text is
    // cleared, while dwVendorError keeps its 5.
    info.dwVendorError = 5;
    info.szExtendedErrorText[0] = u'x';
    BYTE buffer[32] = {};
    DWORD written = 0;
    struct Case {
        const char* call;
        HRESULT result;
        HRESULT expected;
    };
    // The calls run here in the order written, as a braced list is evaluated from left to right;
    // the loop below only compares stored results. Diagnostic tests its argument before the
    // transport, and Escape refuses 0x3001 before it would find the transport missing.
    const Case cases[] = {
        {"DeviceReset", usd->DeviceReset(), E_UNEXPECTED},
        {"LockDevice", usd->LockDevice(), E_UNEXPECTED},
        {"UnLockDevice", usd->UnLockDevice(), E_UNEXPECTED},
        {"GetStatus", usd->GetStatus(&status), E_INVALIDARG},
        {"Diagnostic", usd->Diagnostic(&diag), E_UNEXPECTED},
        {"Diagnostic(null)", usd->Diagnostic(nullptr), E_INVALIDARG},
        {"Escape", usd->Escape(0x3000, buffer, sizeof buffer, buffer, sizeof buffer, &written), E_UNEXPECTED},
        {"Escape 0x3001", usd->Escape(0x3001, buffer, sizeof buffer, buffer, sizeof buffer, &written), E_NOTIMPL},
        {"GetLastError", usd->GetLastError(&error), S_OK},
        {"GetLastError(null)", usd->GetLastError(nullptr), E_INVALIDARG},
        {"GetLastErrorInfo", usd->GetLastErrorInfo(&info), S_OK},
        {"GetLastErrorInfo(null)", usd->GetLastErrorInfo(nullptr), E_INVALIDARG},
        {"Initialize(null)", usd->Initialize(nullptr, STI_VERSION, nullptr), E_INVALIDARG},
        {"RawReadData", usd->RawReadData(buffer, &written, nullptr), E_NOINTERFACE},
        {"RawWriteData", usd->RawWriteData(buffer, 1, nullptr), E_NOINTERFACE},
        {"RawReadCommand", usd->RawReadCommand(buffer, &written, nullptr), E_NOINTERFACE},
        {"RawWriteCommand", usd->RawWriteCommand(buffer, 1, nullptr), E_NOINTERFACE},
        {"GetNotificationData", usd->GetNotificationData(nullptr), E_NOINTERFACE},
        {"SetNotificationHandle(null)", usd->SetNotificationHandle(nullptr), S_OK},
    };
    for (const Case& c : cases) EXPECT_EQ(c.result, c.expected) << c.call;
    EXPECT_EQ(error, 0u);
    EXPECT_EQ(info.dwGenericError, 0u);
    EXPECT_EQ(info.dwVendorError, 5u);
    EXPECT_EQ(info.szExtendedErrorText[0], 0);
    EXPECT_EQ(written, 0u);

    IWiaMiniDrv* wia = nullptr;
    // The interface is handed out although the four methods called on it return E_NOINTERFACE. The
    // reference must be given back, or the final Release of usd could not return 0.
    ASSERT_EQ(usd->QueryInterface(IID_IWiaMiniDrv, reinterpret_cast<void**>(&wia)), S_OK);
    LONG device_error = 0;
    EXPECT_EQ(wia->drvInitializeWia(nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &device_error),
              E_NOINTERFACE);
    EXPECT_EQ(wia->drvLockWiaDevice(nullptr, 0, &device_error), E_NOINTERFACE);
    EXPECT_EQ(wia->drvNotifyPnpEvent(nullptr, nullptr, 0), E_NOINTERFACE);
    EXPECT_EQ(wia->drvUnInitializeWia(nullptr), E_NOINTERFACE);
    wia->Release();

    STI_USD_CAPS caps{};
    EXPECT_EQ(usd->GetCapabilities(&caps), S_OK);
    EXPECT_EQ(caps.dwVersion, 2u);
    EXPECT_EQ(usd->Release(), 0u);
}

} // namespace
