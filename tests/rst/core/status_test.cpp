#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "core/RstRowCode.h"
#include "core/RstStatus.h"
#include "rst/support/RecordingStatus.h"

TEST(RstStatus, HolderStartsWithAllFormatSwitchesOn)
{
    RstStatusHolder* h = RstStatusHolder::instance();
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h, RstStatusHolder::instance());
    unsigned char copy[RstStatusHolder::format_count];
    h->copy_format_enabled(copy);
    for (int i = 0; i < RstStatusHolder::format_count; ++i)
        EXPECT_EQ(copy[i], 1) << "switch " << i;
}

TEST(RstStatus, WarningsAreRecordedErrorsAreThrown)
{
    struct Case {
        int code;
        bool throws;
    } cases[] = {{1, false}, {3, false}, {4, false}, {204, false}, {0, true}, {-1, true}, {-304, true}};
    for (const Case& c : cases) {
        bool thrown = false;
        try {
            EXPECT_EQ(rst_report(c.code, "Test::run()"), c.code);
        } catch (const RstStatus& s) {
            thrown = true;
            EXPECT_EQ(s.code, c.code);
        }
        EXPECT_EQ(thrown, c.throws) << c.code;
        EXPECT_EQ(rst_last_code(), c.code);
    }
    RstStatusHolder::instance()->exchange_code(RST_OK);
}

TEST(RstStatus, ExchangeAndSaveRestore)
{
    RstStatusHolder* h = RstStatusHolder::instance();
    h->exchange_code(RST_OK);
    try {
        rst_report(-11, "Test::run() - can't write.");
    } catch (const RstStatus&) {
    }
    EXPECT_EQ(h->exchange_code(RST_OK), -11);

    // A warning inside the scope is dropped; the old code comes back.
    h->exchange_code(7);
    {
        RstStatusScope scope;
        rst_report(RST_WARN_RESYNC, "Test::step()");
        EXPECT_EQ(scope.finish(), RST_WARN_RESYNC);
    }
    EXPECT_EQ(rst_last_code(), 7);

    // An error inside the scope stays the last code.
    {
        RstStatusScope scope;
        try {
            rst_report(-3, "Test::step()");
        } catch (const RstStatus&) {
        }
        EXPECT_EQ(scope.finish(), -3);
    }
    EXPECT_EQ(rst_last_code(), -3);
    h->exchange_code(RST_OK);
}

TEST(RstStatus, MessagerSeesEveryReportAndReturningObserverLetsFactoriesFail)
{
    RecordingStatus rec; // installs a recording messager and a returning observer
    EXPECT_EQ(rst_report(RST_WARN_RESYNC, "RstDecode::read() - bad data"), RST_WARN_RESYNC);
    EXPECT_EQ(rst_report(-2, "RstReinterpret::create()"), -2);
    ASSERT_EQ(rec.messages.size(), 2u);
    EXPECT_EQ(rec.messages[0].code, RST_WARN_RESYNC);
    EXPECT_EQ(rec.messages[1].message, "RstReinterpret::create()");
    ASSERT_EQ(rec.observed.size(), 1u); // only the error reached the observer
    EXPECT_EQ(rec.observed[0].code, -2);
    EXPECT_EQ(rst_last_code(), -2);
}

TEST(RstStatus, ReportInADestructorIsRecordedWithoutEscaping)
{
    struct Flushing {
        ~Flushing() { rst_report_nothrow(RST_IO, "Flushing::~Flushing() - can't write."); }
    };
    RstStatusHolder::instance()->exchange_code(RST_OK);
    EXPECT_NO_THROW({ Flushing f; });
    EXPECT_EQ(RstStatusHolder::instance()->exchange_code(RST_OK), RST_IO);
}

// Bounded: a mutex that is not recursive fails the test instead of hanging it.
TEST(RstStatus, MutexIsRecursiveForItsOwner)
{
    static RstMutex m;
    std::promise<void> nested;
    std::future<void> done = nested.get_future();
    std::thread owner([&nested] {
        RstMutexLock a(m);
        RstMutexLock b(m);
        nested.set_value();
    });
    if (done.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        owner.detach();
        FAIL() << "the owner could not lock its mutex a second time";
    }
    owner.join();
    // Released as often as taken: another thread gets it.
    std::thread other([] { RstMutexLock c(m); });
    other.join();
}

// set_observer and set_messager hand back what they replace, so a caller can put it back.
TEST(RstStatus, SettersReturnThePreviousListener)
{
    RstStatusHolder* h = RstStatusHolder::instance();
    RstObserver* mine = RstObserver::create();
    RstObserver* previous = h->set_observer(mine);
    ASSERT_NE(previous, nullptr);
    EXPECT_NE(previous, mine);
    EXPECT_EQ(h->set_observer(previous), mine);
    delete mine;
    RstMessager* quiet = RstMessager::create();
    RstMessager* before = h->set_messager(quiet);
    EXPECT_EQ(h->set_messager(before), quiet);
    delete quiet;
    EXPECT_THROW(rst_report(RST_INVALID_ARGUMENT, "x::y()"), RstStatus); // the default observer is back
    h->exchange_code(RST_OK);
}

// The last code belongs to the thread that reported it: a pipeline on another thread neither sees nor
// clears it.
TEST(RstStatus, LastCodeIsKeptPerThread)
{
    RstStatusHolder::instance()->exchange_code(RST_OK);
    rst_report(RST_WARN_RESYNC, "RstStatusTest::main()");
    int seen_there = 0, left_there = 0;
    std::thread other([&] {
        seen_there = rst_last_code();
        rst_report(RST_WARN_DATA_ENDED, "RstStatusTest::other()");
        left_there = rst_last_code();
    });
    other.join();
    EXPECT_EQ(seen_there, RST_OK);
    EXPECT_EQ(left_there, RST_WARN_DATA_ENDED);
    EXPECT_EQ(RstStatusHolder::instance()->exchange_code(RST_OK), RST_WARN_RESYNC);
}

// One rule says which reports mean that a step's rows are not the file's.
TEST(RstStatus, RowsNotFromDataAfterErrorsEndsBreaksAndLostFaxLines)
{
    for (int code : {RST_FAILURE, RST_IO, RST_WARN_DATA_ENDED, RST_WARN_RESYNC, RST_WARN_LINE_EOL,
                     RST_WARN_LINE_END_MARKER})
        EXPECT_TRUE(rst_rows_not_from_data(code)) << code;
    for (int code : {RST_OK, RST_WARN_REPAIRED, RST_WARN_PASSED_OVER, RST_WARN_NO_RESOLUTION, RST_WARN_BITS_REPAIRED})
        EXPECT_FALSE(rst_rows_not_from_data(code)) << code;
}

// A header warning keeps its number for messager and last code but leaves the row code, which every other
// report and every exchange set: a fax line's 202 before or after it still reads as the rows' fault.
TEST(RstStatus, HeaderWarningsLeaveTheRowCode)
{
    RstStatusHolder* h = RstStatusHolder::instance();
    RecordingStatus status;
    h->exchange_code(RST_OK);
    rst_report_header_warning(RST_WARN_STRIP_ADJUSTED, "RstStatusTest::header()");
    EXPECT_EQ(rst_last_code(), RST_WARN_STRIP_ADJUSTED);
    EXPECT_EQ(rst_last_row_code(), RST_OK);
    EXPECT_TRUE(status.has(RST_WARN_STRIP_ADJUSTED, "RstStatusTest::header()"));
    rst_report(RST_WARN_LINE_END_MARKER, "RstStatusTest::row()");
    rst_report_header_warning(RST_WARN_STRIP_ADJUSTED, "RstStatusTest::header()");
    EXPECT_EQ(rst_last_row_code(), RST_WARN_LINE_END_MARKER);
    rst_report(RST_WARN_REPAIRED, "RstStatusTest::row()");
    EXPECT_EQ(rst_last_row_code(), RST_WARN_REPAIRED);
    EXPECT_EQ(h->exchange_code(RST_WARN_DATA_ENDED), RST_WARN_REPAIRED);
    EXPECT_EQ(rst_last_row_code(), RST_WARN_DATA_ENDED);
    h->exchange_code(RST_OK);
    EXPECT_EQ(rst_last_row_code(), RST_OK);
}

// A scope begins with both codes cleared and puts back both as it found them: a header warning saved with it
// comes back as a header warning, never as a row's fault; a row's fault saved with it as that fault. What
// settle keeps (a report made inside) is a row's code as any report is.
TEST(RstStatus, ScopesPutBackTheRowCodeTheyFound)
{
    RstStatusHolder* h = RstStatusHolder::instance();
    RecordingStatus status;
    const struct {
        const char* what;
        bool header;  // the code before the scope is a header warning
        bool settle;  // the scope ends by settle, else by finish
        int inside;   // reported inside the scope (1: nothing)
        int last_code, row_code; // after the scope
    } cases[] = {
        {"header warning, finish", true, false, RST_OK, RST_WARN_STRIP_ADJUSTED, RST_OK},
        {"header warning, settle", true, true, RST_OK, RST_WARN_STRIP_ADJUSTED, RST_OK},
        {"header warning, finish after a warning", true, false, RST_WARN_REPAIRED, RST_WARN_STRIP_ADJUSTED, RST_OK},
        {"header warning, settle keeps a warning", true, true, RST_WARN_REPAIRED, RST_WARN_REPAIRED,
         RST_WARN_REPAIRED},
        {"row fault, finish", false, false, RST_OK, RST_WARN_LINE_END_MARKER, RST_WARN_LINE_END_MARKER},
        {"row fault, settle", false, true, RST_OK, RST_WARN_LINE_END_MARKER, RST_WARN_LINE_END_MARKER},
    };
    for (const auto& c : cases) {
        h->exchange_code(RST_OK);
        if (c.header)
            rst_report_header_warning(RST_WARN_STRIP_ADJUSTED, "RstStatusTest::header()");
        else
            rst_report(RST_WARN_LINE_END_MARKER, "RstStatusTest::row()");
        {
            RstStatusScope scope;
            EXPECT_EQ(rst_last_code(), RST_OK) << c.what;
            EXPECT_EQ(rst_last_row_code(), RST_OK) << c.what;
            if (c.inside != RST_OK)
                rst_report(c.inside, "RstStatusTest::step()");
            EXPECT_EQ(c.settle ? scope.settle() : scope.finish(), c.inside) << c.what;
        }
        EXPECT_EQ(rst_last_code(), c.last_code) << c.what;
        EXPECT_EQ(rst_last_row_code(), c.row_code) << c.what;
    }
    h->exchange_code(RST_OK);
}
