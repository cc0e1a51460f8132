// A still-image client drives the scanner as the device-access library does: it lists the
// devices, makes the scanner's device object, locks it and sends every escape command through the
// service to the loaded driver. Each reply must equal, byte for byte, what the transport gives for
// the same block on a second scanner with the same settings.
#include "service_fixture.h"

#include "CScanAPI.h"
#include "DaiEscape.h"

#include <cstring>
#include <string>

using namespace platform;

namespace {

using Bytes = std::vector<BYTE>;

struct Step {
    DWORD command;
    DWORD size;           // record length N
    std::vector<DWORD> head; // first words of the record; the rest is zero
};

Bytes block(const Step& step)
{
    Bytes out(std::size_t{step.size} + kDaiEscapeOverhead, 0);
    DaiEscapeHeader header{};
    header.command = step.command;
    header.dwDirection = step.command < kDaiCommandCount ? DaiCommandDirection[step.command] : 0;
    header.dwDataSize = step.size;
    std::memcpy(out.data(), &header, sizeof header);
    std::size_t room = std::min<std::size_t>(step.head.size() * 4, step.size);
    if (room) std::memcpy(out.data() + kDaiRecordOffset, step.head.data(), room);
    return out;
}

class ClientTest : public ServiceTest {
protected:
    void SetUp() override
    {
        ServiceTest::SetUp();
        ASSERT_EQ(StiCreateInstanceW(nullptr, STI_VERSION, &still, nullptr), S_OK);
    }
    void TearDown() override
    {
        if (device) device->Release();
        if (still) still->Release();
        ServiceTest::TearDown();
    }

    IStillImageW* still = nullptr;
    IStiDevice* device = nullptr;
};

TEST_F(ClientTest, ListsTheDefaultScanner)
{
    DWORD count = 0;
    void* list = nullptr;
    ASSERT_EQ(still->GetDeviceList(StiDeviceTypeDefault, 0, &count, &list), S_OK);
    ASSERT_EQ(count, 1u);
    const auto* entry = static_cast<const STI_DEVICE_INFORMATIONW*>(list);
    EXPECT_EQ(GET_STIDEVICE_TYPE(entry->DeviceType), StiDeviceTypeScanner);
    EXPECT_EQ(std::u16string(entry->szDeviceInternalName), u"0000");
    EXPECT_EQ(std::u16string(entry->pszDeviceDescription), u"TESSIVAR AIO");
    EXPECT_EQ(std::u16string(entry->pszLocalName), u"TESSIVAR AIO");
    EXPECT_EQ(std::u16string(entry->pszPortName), u"\\\\.\\Usbscan0");
    EXPECT_EQ(std::u16string(entry->pszVendorDescription), u"KORVALE");
    EXPECT_EQ(LocalFree(list), nullptr);

    ASSERT_EQ(still->GetDeviceList(StiDeviceTypeDigitalCamera, 0, &count, &list), S_OK);
    EXPECT_EQ(count, 0u);
    LocalFree(list);
    EXPECT_EQ(still->GetDeviceList(StiDeviceTypeDefault, 0, nullptr, &list), E_INVALIDARG);
    EXPECT_EQ(still->CreateDevice(u"0001", STI_DEVICE_CREATE_BOTH, &device, nullptr),
              HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(device, nullptr);
}

TEST_F(ClientTest, ListsTheConfiguredDevices)
{
    const char* key0 = "SYSTEM\\StillImage\\Devices\\0000";
    const char* key1 = "SYSTEM\\StillImage\\Devices\\0001";
    registry::set_string(HKEY_LOCAL_MACHINE, key0, "LocalName", "left");
    registry::set_string(HKEY_LOCAL_MACHINE, key1, "LocalName", "right");
    registry::set_string(HKEY_LOCAL_MACHINE, key1, "PortName", "\\\\.\\Usbscan1");
    registry::set_dword(HKEY_LOCAL_MACHINE, key1, "DeviceType", StiDeviceTypeDigitalCamera << 16);
    DWORD count = 0;
    void* list = nullptr;
    ASSERT_EQ(still->GetDeviceList(StiDeviceTypeDefault, 0, &count, &list), S_OK);
    ASSERT_EQ(count, 2u);
    const auto* entries = static_cast<const STI_DEVICE_INFORMATIONW*>(list);
    EXPECT_EQ(std::u16string(entries[0].pszLocalName), u"left");
    EXPECT_EQ(std::u16string(entries[0].pszPortName), u"\\\\.\\Usbscan0");
    EXPECT_EQ(std::u16string(entries[1].szDeviceInternalName), u"0001");
    EXPECT_EQ(std::u16string(entries[1].pszLocalName), u"right");
    EXPECT_EQ(std::u16string(entries[1].pszPortName), u"\\\\.\\Usbscan1");
    EXPECT_EQ(std::u16string(entries[1].pszDeviceDescription), u"TESSIVAR AIO");
    LocalFree(list);
    ASSERT_EQ(still->GetDeviceList(StiDeviceTypeScanner, 0, &count, &list), S_OK);
    EXPECT_EQ(count, 1u);
    LocalFree(list);
    EXPECT_EQ(still->CreateDevice(u"0001", STI_DEVICE_CREATE_BOTH, &device, nullptr), S_OK);
}

TEST_F(ClientTest, EveryEscapeCommandCrossesUnchanged)
{
    ASSERT_EQ(still->CreateDevice(u"0000", STI_DEVICE_CREATE_BOTH, &device, nullptr), S_OK);
    CScanAPI* raw = nullptr;
    ASSERT_EQ(CScanAPI::Create(&raw), S_OK);
    std::unique_ptr<CScanAPI> direct(raw);
    ASSERT_EQ(direct->Open(u"\\\\.\\Usbscan1"), S_OK);

    ASSERT_EQ(device->LockDevice(1000), S_OK);
    const Step steps[] = {
        {DAI_CMD_GET_VERSION, 16, {}},
        {DAI_CMD_OPEN, 24, {}},
        {DAI_CMD_GET_INFORMATION, 200, {200}},
        {DAI_CMD_GET_MODEPARAM, 20, {20}},
        {DAI_CMD_SET_MODEPARAM, 20, {20, DAI_UNIT_PIXEL, 1, 200, 200}},
        {DAI_CMD_IS_PAPER, 4, {5}},
        {DAI_CMD_SET_UNIT, 8, {DAI_UNIT_PIXEL, 1}},
        {DAI_CMD_GET_STATUS, 8, {8}},
        {DAI_CMD_GET_ACTIONPARAM, 24, {16}},
        {DAI_CMD_SET_ACTIONPARAM, 24, {16}},
        {DAI_CMD_GET_WINDOWPARAM, 136, {136}},
        {DAI_CMD_SET_WINDOWPARAM, 136, {136}},
        {DAI_CMD_GET_PAPERSIZE, 28, {28}},
        {DAI_CMD_GET_PAGEMEMORY, 36, {36}},
        {DAI_CMD_LOCK, 0, {}},
        {DAI_CMD_SCANREADY, 0, {}},
        {DAI_CMD_SCAN, 0, {}},
        {DAI_CMD_GET_SCANRESULT, 576, {576}},
        {DAI_CMD_READ, 4096, {}},
        {DAI_CMD_READ, 0x100000, {}},
        {DAI_CMD_RESCAN, 0, {}},
        {DAI_CMD_READ, 4096, {}},
        {DAI_CMD_SCANCANCEL, 1, {1}},
        {DAI_CMD_UNLOCK, 0, {}},
        {22, 8, {}},
    };
    DWORD delivered = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE("command " + std::to_string(step.command) + " N " + std::to_string(step.size));
        Bytes request = block(step);
        Bytes via_client(request.size(), 0), via_transport(request.size(), 0);
        DWORD client_length = 0, transport_length = 0;
        HRESULT client_hr = device->Escape(KVDAIEscapeDoCommand, request.data(), static_cast<DWORD>(request.size()),
                                           via_client.data(), static_cast<DWORD>(via_client.size()), &client_length);
        HRESULT transport_hr =
            direct->deviceCommandGo(request.data(), static_cast<DWORD>(request.size()), via_transport.data(),
                                    static_cast<DWORD>(via_transport.size()), &transport_length);
        EXPECT_EQ(client_hr, transport_hr);
        EXPECT_EQ(client_hr, step.command == 22 ? E_FAIL : S_OK);
        DaiEscapeHeader header;
        std::memcpy(&header, via_client.data(), sizeof header);
        if (step.command != 22) {
            EXPECT_EQ(header.command, step.command);
            EXPECT_EQ(header.dwDataSize, step.size);
        }
        // The information record carries addresses of its texts in the driver's own buffer.
        if (step.command == DAI_CMD_GET_INFORMATION)
            for (Bytes* reply : {&via_client, &via_transport})
                std::memset(reply->data() + kDaiRecordOffset + 4, 0, 24);
        EXPECT_EQ(client_length, transport_length);
        EXPECT_EQ(via_client, via_transport);
        if (step.command == DAI_CMD_GET_VERSION) {
            DWORD version[4];
            std::memcpy(version, via_client.data() + kDaiRecordOffset, sizeof version);
            EXPECT_EQ(version[0], 1u);
            EXPECT_EQ(version[3], 1u);
        }
        if (step.command == DAI_CMD_READ) delivered += client_length - kDaiEscapeOverhead;
    }
    EXPECT_GT(delivered, 0u);
    EXPECT_EQ(device->UnLockDevice(), S_OK);
    EXPECT_EQ(device->UnLockDevice(), E_INVALIDARG);

    // Another escape function reaches the driver and is refused there.
    BYTE small[28] = {};
    DWORD length = 99;
    EXPECT_EQ(device->Escape(0x3001, small, sizeof small, small, sizeof small, &length), E_NOTIMPL);
    EXPECT_EQ(length, 0u);
}

// Whatever length the driver reports, no more than the caller's reply buffer comes back.
TEST_F(ClientTest, EscapeNeverReturnsMoreThanTheReplyHolds)
{
    ASSERT_EQ(still->CreateDevice(u"0000", STI_DEVICE_CREATE_BOTH, &device, nullptr), S_OK);
    Bytes request = block({DAI_CMD_GET_VERSION, 16, {}});
    Bytes reply(request.size() + 8, 0xEE);
    DWORD length = 0;
    EXPECT_EQ(device->Escape(KVDAIEscapeDoCommand, request.data(), static_cast<DWORD>(request.size()), reply.data(),
                             static_cast<DWORD>(request.size()), &length),
              S_OK);
    EXPECT_EQ(length, request.size());
    EXPECT_EQ(reply[request.size()], 0xEE);
    EXPECT_EQ(device->Escape(KVDAIEscapeDoCommand, request.data(), static_cast<DWORD>(request.size()), nullptr, 0,
                             &length),
              E_UNEXPECTED);
    EXPECT_EQ(length, 0u);
}

} // namespace
