// Escape blocks against the simulated scanner: replies byte for byte, lengths and results.
#include "escape_fixture.h"

using namespace scanproto;

TEST_F(EscapeTest, VersionAnswersWithoutDeviceTraffic)
{
    ASSERT_EQ(escape(block(DAI_CMD_GET_VERSION, DaiVersion{})), S_OK);
    EXPECT_EQ(length, 16u + 28u);
    Bytes expected = block(DAI_CMD_GET_VERSION, DaiVersion{{1, 0, 0, 1}});
    EXPECT_EQ(answer, expected);
    EXPECT_TRUE(scanner->trace().empty());
}

TEST_F(EscapeTest, OpenReadsUnitModeAndActionPages)
{
    ASSERT_EQ(escape(block(DAI_CMD_OPEN, DaiOpenInfo{})), S_OK);
    EXPECT_EQ(length, 24u + 28u);
    auto info = record<DaiOpenInfo>();
    EXPECT_EQ(info.dwUnit, 1u);
    EXPECT_EQ(info.dwDivisor, 10u);
    EXPECT_EQ(info.dwResolutionX, 400u);
    EXPECT_EQ(info.dwResolutionY, 400u);
    EXPECT_EQ(scanner->commands(), (Bytes{kCodeModeSense, kCodeModeSense, kCodeModeSense}));
}
