// The selection dialog's chooser, the case-insensitive compare of wide strings and file attributes.
#include "platform/chooser.h"
#include "platform/files.h"
#include "platform/text.h"
#include "support/oracle.h"

#include <clocale>
#include <cwctype>
#include <gtest/gtest.h>

using namespace platform;

TEST(Chooser, AnswersAndTheirBounds)
{
    ChooserDialog dialog;
    dialog.rows = {{u"a", u"b"}, {u"c", u"d"}};
    EXPECT_EQ(run_chooser(dialog), kChooserCancelled); // nothing installed
    int answer = 0;
    {
        ScopedChooser chooser([&answer](const ChooserDialog& shown) {
            EXPECT_EQ(shown.rows.size(), 2u);
            return answer;
        });
        for (int given : {0, 1, 2, -1, -2, -7}) {
            answer = given;
            int expected = given == 0 || given == 1 ? given : given == -2 ? kChooserFailed : kChooserCancelled;
            EXPECT_EQ(run_chooser(dialog), expected) << given;
        }
    }
    EXPECT_EQ(run_chooser(dialog), kChooserCancelled); // removed again
}

TEST(WideText, CompareWithoutCaseAgreesWithTheCLibrary)
{
    // Every upper-case letter of the folded ranges (U+0130, whose lower case is "i", stays apart).
    ASSERT_NE(std::setlocale(LC_CTYPE, "C.UTF-8"), nullptr);
    const std::pair<char16_t, char16_t> ranges[] = {{0x41, 0x5A}, {0xC0, 0xDE}, {0x100, 0x12F}, {0x132, 0x137}, {0x14A, 0x177},
                                                    {0x391, 0x3AB}, {0x400, 0x42F}};
    for (auto [first, last] : ranges) {
        for (char16_t c = first; c <= last; ++c) {
            char16_t lower = static_cast<char16_t>(std::towlower(static_cast<wint_t>(c)));
            const char16_t upper_text[2] = {c, 0}, lower_text[2] = {lower, 0};
            EXPECT_EQ(wide_compare_no_case(upper_text, lower_text), 0) << std::hex << int(c);
        }
    }
    std::setlocale(LC_CTYPE, "C");
    EXPECT_EQ(wide_compare_no_case(u"Tessivar AIO", u"TESSIVAR aio"), 0);
    EXPECT_LT(wide_compare_no_case(u"abc", u"ABD"), 0);
    EXPECT_GT(wide_compare_no_case(u"abcd", u"ABC"), 0);
    EXPECT_NE(wide_compare_no_case(u"a", nullptr), 0);
    EXPECT_EQ(wide_compare_no_case(nullptr, nullptr), 0);
}

TEST(Files, Attributes)
{
    scan_test::TempDir dir;
    scan_test::write_file(dir.path("f"), std::vector<unsigned char>{1});
    EXPECT_EQ(GetFileAttributesW(utf8_to_utf16(dir.path()).c_str()), FILE_ATTRIBUTE_DIRECTORY);
    EXPECT_EQ(GetFileAttributesA(dir.path("f").c_str()), FILE_ATTRIBUTE_NORMAL);
    EXPECT_EQ(GetFileAttributesA(dir.path("none").c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(GetFileAttributesW(nullptr), INVALID_FILE_ATTRIBUTES);
}
