#include "platform/locale.h"
#include "platform/module.h"
#include "platform/named_mutex.h"
#include "support/oracle.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

using namespace platform;

namespace {

class NamedMutexTest : public ::testing::Test {
protected:
    void SetUp() override { setenv("SCAN_RUNTIME_DIR", dir.path("run").c_str(), 1); }
    void TearDown() override { unsetenv("SCAN_RUNTIME_DIR"); }
    scan_test::TempDir dir;
};

TEST_F(NamedMutexTest, ExistsWhileAHandleIsOpen)
{
    HANDLE first = CreateMutexA(nullptr, FALSE, "Global\\scan_test");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    HANDLE second = CreateMutexA(nullptr, FALSE, "Local\\scan_test"); // one name space here
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);

    EXPECT_EQ(WaitForSingleObject(first, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(second, 0), WAIT_TIMEOUT);
    EXPECT_EQ(ReleaseMutex(second), FALSE);
    EXPECT_EQ(GetLastError(), ERROR_NOT_OWNER);
    EXPECT_EQ(ReleaseMutex(first), TRUE);
    EXPECT_EQ(WaitForSingleObject(second, 0), WAIT_OBJECT_0);
    EXPECT_EQ(ReleaseMutex(second), TRUE);
    CloseHandle(first);
    CloseHandle(second);

    HANDLE again = CreateMutexA(nullptr, TRUE, "Global\\scan_test");
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    EXPECT_EQ(ReleaseMutex(again), TRUE); // made owned
    CloseHandle(again);
    EXPECT_EQ(CreateMutexA(nullptr, FALSE, ""), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST_F(NamedMutexTest, AHolderThatEndsAbandonsIt)
{
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        HANDLE mutex = CreateMutexA(nullptr, FALSE, "Global\\scan_test");
        bool ok = mutex && WaitForSingleObject(mutex, 0) == WAIT_OBJECT_0;
        char c = ok ? 'y' : 'n';
        _exit(write(ready[1], &c, 1) == 1 && ok ? 0 : 1); // ends holding it
    }
    char c = 0;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    ASSERT_EQ(c, 'y');
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    HANDLE mutex = CreateMutexA(nullptr, FALSE, "Global\\scan_test");
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS); // nobody holds a handle any more
    EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_ABANDONED);
    EXPECT_EQ(ReleaseMutex(mutex), TRUE);
    EXPECT_EQ(WaitForSingleObject(mutex, 10), WAIT_OBJECT_0);
    CloseHandle(mutex);
    close(ready[0]);
    close(ready[1]);
}

TEST(LocaleTest, AbbreviatedLanguageNames)
{
    struct Case {
        const char* lang;
        const char16_t* name;
    };
    const Case cases[] = {{"", u"ENU"},          {"C", u"ENU"},         {"POSIX", u"ENU"},
                          {"en_US.UTF-8", u"ENU"}, {"en_GB", u"ENG"},     {"ja_JP.UTF-8", u"JPN"},
                          {"de_AT@euro", u"DEU"},  {"zh_TW.UTF-8", u"CHT"}, {"xx_YY", u"XXY"}};
    const char* saved = std::getenv("LANG");
    std::string keep = saved ? saved : "";
    unsetenv("LC_ALL");
    unsetenv("LC_MESSAGES");
    for (const Case& c : cases) {
        setenv("LANG", c.lang, 1);
        char16_t name[32] = {};
        EXPECT_EQ(GetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_SABBREVLANGNAME, name, 32), 4) << c.lang;
        EXPECT_EQ(std::u16string(name), c.name) << c.lang;
    }
    char16_t tiny[3];
    EXPECT_EQ(GetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_SABBREVLANGNAME, tiny, 3), 0);
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(GetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_SABBREVLANGNAME, nullptr, 0), 4);
    if (saved)
        setenv("LANG", keep.c_str(), 1);
    else
        unsetenv("LANG");
}

TEST(ModuleTest, FileNamesOfModules)
{
    HMODULE platform_module = module_from_address(reinterpret_cast<const void*>(&GetModuleFileNameA));
    ASSERT_NE(platform_module, nullptr);
    char path[4096];
    DWORD length = GetModuleFileNameA(platform_module, path, sizeof path);
    ASSERT_GT(length, 0u);
    EXPECT_EQ(std::string(path), platform_library_directory() + "/libscanplatform.so");
    char16_t cut[5];
    EXPECT_EQ(GetModuleFileNameW(platform_module, cut, 5), 5u);
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(cut[4], 0);
    EXPECT_GT(GetModuleFileNameA(nullptr, path, sizeof path), 0u); // the executable
    EXPECT_NE(std::string(path).find("platform_tests"), std::string::npos);
}

} // namespace
