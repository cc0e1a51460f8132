#include "platform/registry.h"

#include "platform/handles.h"
#include "support/oracle.h"

#include <cstring>
#include <gtest/gtest.h>

using namespace platform;

namespace {

using scan_test::TempDir;

constexpr const char* kKey = "Software\\Korvale\\Tessivar";

class RegistryTest : public ::testing::Test {
protected:
    void SetUp() override { registry::clear(); }
    void TearDown() override { registry::clear(); }
};

TEST_F(RegistryTest, MissingKeyAndValue)
{
    HKEY key = nullptr;
    EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, kKey, 0, KEY_READ, &key), LONG(ERROR_FILE_NOT_FOUND));
    registry::set_dword(HKEY_LOCAL_MACHINE, kKey, "DebugLogSwitch", 1);
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, kKey, 0, KEY_READ, &key), LONG(ERROR_SUCCESS));
    DWORD size = 4, value = 0, type = 0;
    EXPECT_EQ(RegQueryValueExA(key, "Missing", nullptr, &type, reinterpret_cast<BYTE*>(&value), &size),
              LONG(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(RegCloseKey(key), LONG(ERROR_SUCCESS));
    // The other hive does not see it.
    EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, kKey, 0, KEY_READ, &key), LONG(ERROR_FILE_NOT_FOUND));
}

TEST_F(RegistryTest, DwordStringAndBufferSizes)
{
    registry::set_dword(HKEY_LOCAL_MACHINE, kKey, "DebugLogMaxSize", 0x1234);
    registry::set_string(HKEY_LOCAL_MACHINE, kKey, "DebugLogPath", "c:\\logs");
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"software\\KORVALE\\tessivar", 0, KEY_READ, &key), 0);

    DWORD type = 0, value = 0, size = 4;
    ASSERT_EQ(RegQueryValueExW(key, u"debuglogmaxsize", nullptr, &type, reinterpret_cast<BYTE*>(&value), &size), 0);
    EXPECT_EQ(type, REG_DWORD);
    EXPECT_EQ(value, 0x1234u);

    char narrow[16] = {};
    size = sizeof narrow;
    ASSERT_EQ(RegQueryValueExA(key, "DebugLogPath", nullptr, &type, reinterpret_cast<BYTE*>(narrow), &size), 0);
    EXPECT_EQ(type, REG_SZ);
    EXPECT_EQ(size, 8u);
    EXPECT_STREQ(narrow, "c:\\logs");

    char16_t wide[16] = {};
    size = sizeof wide;
    ASSERT_EQ(RegQueryValueExW(key, u"DebugLogPath", nullptr, &type, reinterpret_cast<BYTE*>(wide), &size), 0);
    EXPECT_EQ(size, 16u);
    EXPECT_EQ(std::u16string(wide), u"c:\\logs");

    size = 4;
    EXPECT_EQ(RegQueryValueExA(key, "DebugLogPath", nullptr, &type, reinterpret_cast<BYTE*>(narrow), &size),
              LONG(ERROR_MORE_DATA));
    EXPECT_EQ(size, 8u);
    RegCloseKey(key);
}

TEST_F(RegistryTest, FileRoundTrip)
{
    TempDir dir;
    std::string path = dir.path("registry.txt");
    scan_test::write_file(path, "# test\n[HKLM\\Software\\Korvale\\Tessivar]\nDebugLogSwitch = dword:0x10\n"
                                "DebugLogPath = sz:C:\\a b\\c\nBlob = hex:01,ff\n[HKCU\\Software\\Empty]\n");
    ASSERT_TRUE(registry::load_file(path));
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Empty", 0, KEY_READ, &key), 0);
    RegCloseKey(key);
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, kKey, 0, KEY_READ, &key), 0);
    BYTE data[32] = {};
    DWORD type = 0, size = sizeof data;
    ASSERT_EQ(RegQueryValueExA(key, "Blob", nullptr, &type, data, &size), 0);
    EXPECT_EQ(type, REG_BINARY);
    ASSERT_EQ(size, 2u);
    EXPECT_EQ(data[1], 0xFF);
    RegCloseKey(key);

    std::string saved = dir.path("saved.txt");
    ASSERT_TRUE(registry::save_file(saved));
    registry::clear();
    ASSERT_TRUE(registry::load_file(saved));
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, kKey, 0, KEY_READ, &key), 0);
    size = sizeof data;
    ASSERT_EQ(RegQueryValueExA(key, "DebugLogPath", nullptr, &type, data, &size), 0);
    EXPECT_STREQ(reinterpret_cast<char*>(data), "C:\\a b\\c");
    DWORD value = 0;
    size = 4;
    ASSERT_EQ(RegQueryValueExA(key, "DebugLogSwitch", nullptr, &type, reinterpret_cast<BYTE*>(&value), &size), 0);
    EXPECT_EQ(value, 16u);
    RegCloseKey(key);
}

TEST_F(RegistryTest, FileNamedByTheEnvironment)
{
    TempDir dir;
    std::string path = dir.path("registry.txt");
    scan_test::write_file(path, "[HKEY_CURRENT_USER\\Software\\Test]\nValue = dword:7\n");
    setenv("SCAN_REGISTRY", path.c_str(), 1);
    EXPECT_TRUE(registry::reload_from_environment());
    unsetenv("SCAN_REGISTRY");
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Test", 0, KEY_READ, &key), 0);
    DWORD value = 0, size = 4;
    EXPECT_EQ(RegQueryValueExA(key, "Value", nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size), 0);
    EXPECT_EQ(value, 7u);
    RegCloseKey(key);
    EXPECT_TRUE(registry::reload_from_environment()); // no variable: empty
    EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Test", 0, KEY_READ, &key), LONG(ERROR_FILE_NOT_FOUND));
}

} // namespace
