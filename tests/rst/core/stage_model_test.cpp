#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/RstPushWrite.h"
#include "core/RstRead.h"
#include "rst/support/RecordingStatus.h"

namespace {

std::vector<std::string> g_deleted;

class TestSource : public RstRead {
public:
    TestSource(std::string name, int height) : name_(std::move(name)), height_(height) {}
    ~TestSource() override { g_deleted.push_back(name_); }
    void header(RstHeader& h) override
    {
        h = RstHeader();
        h.width = 8;
        h.height = height_;
        h.bits_per_sample = 8;
        h.samples_per_pixel = 1;
        h.color_type = rst_color_type_gray();
    }
    int read(unsigned char* line) override
    {
        if (pos_ >= height_)
            return 0;
        std::memset(line, pos_++, 8);
        return 8;
    }
    void reset() override { pos_ = 0; }

private:
    std::string name_;
    int height_;
    int pos_ = 0;
};

class TestProcess : public RstReadDecorator {
public:
    TestProcess(RstRead* in, std::string name, bool init_ok, bool release_upstream)
        : RstReadDecorator(in), name_(std::move(name)), init_ok_(init_ok), release_upstream_(release_upstream)
    {
    }
    ~TestProcess() override { g_deleted.push_back(name_); }
    bool initiate() override
    {
        ++initiations;
        if (release_upstream_) {
            upstream()->header(saved_);
            end_inputs();
        }
        return init_ok_;
    }
    void header(RstHeader& h) override
    {
        if (release_upstream_)
            h = saved_;
        else
            RstReadDecorator::header(h);
    }
    int initiations = 0;

private:
    std::string name_;
    bool init_ok_;
    bool release_upstream_;
    RstHeader saved_;
};

struct CreateOptions {
    bool bad_argument = false;
    bool init_ok = true;
    bool release_upstream = false;
};

TestProcess* create_process(RstRead* in, const std::string& name, CreateOptions o = {})
{
    RstCreateGuard guard(in);
    if (!in || o.bad_argument) {
        rst_report(RST_INVALID_ARGUMENT, "TestProcess::create()");
        return nullptr;
    }
    return rst_create_end(new TestProcess(in, name, o.init_ok, o.release_upstream), guard);
}

class StageModel : public ::testing::Test {
protected:
    void SetUp() override { g_deleted.clear(); }
};

} // namespace

TEST_F(StageModel, EndingTheLastStageFreesTheChainSourceFirst)
{
    auto* s = new TestSource("source", 3);
    RstRead* p1 = create_process(s, "p1");
    RstRead* p2 = create_process(p1, "p2");
    ASSERT_NE(p2, nullptr);
    unsigned char line[8];
    EXPECT_EQ(p2->read(line), 8);
    p2->end();
    EXPECT_EQ(g_deleted, (std::vector<std::string>{"source", "p1", "p2"}));
}

TEST_F(StageModel, SharedInputLivesUntilItsLastOwnerEnds)
{
    auto* s = new TestSource("source", 3);
    RstRead* a = create_process(s, "a");
    RstRead* b = create_process(s, "b");
    EXPECT_EQ(s->owners().size(), 2u);
    a->end();
    EXPECT_EQ(g_deleted, (std::vector<std::string>{"a"}));
    b->end();
    EXPECT_EQ(g_deleted, (std::vector<std::string>{"a", "source", "b"}));
}

TEST_F(StageModel, FailedCreateLeavesTheInputAliveForItsHolder)
{
    auto* s = new TestSource("source", 3);
    // With the default observer the report throws; the guard still runs.
    EXPECT_THROW(create_process(s, "p", {.bad_argument = true}), RstStatus);
    EXPECT_TRUE(g_deleted.empty());
    EXPECT_EQ(s->hold_state(), RstRoot::HOLD_ABANDONED);
    unsigned char line[8];
    EXPECT_EQ(s->read(line), 8);
    s->end();
    EXPECT_EQ(g_deleted, (std::vector<std::string>{"source"}));
    RstStatusHolder::instance()->exchange_code(RST_OK);
}

// A stage whose initiation fails is ended at once: it stays no owner of its input, which is left alive
// for its holder, who may end it or hand it to another create (nothing leaks either way).
TEST_F(StageModel, FailedInitiateEndsTheHalfMadeStageAndLeavesTheInput)
{
    for (bool reuse : {false, true}) {
        SCOPED_TRACE(reuse);
        g_deleted.clear();
        auto* s = new TestSource("source", 3);
        EXPECT_EQ(create_process(s, "p", {.init_ok = false}), nullptr);
        EXPECT_EQ(g_deleted, (std::vector<std::string>{"p"}));
        EXPECT_TRUE(s->users().empty());
        EXPECT_TRUE(s->owners().empty());
        if (!reuse) {
            s->end();
            EXPECT_EQ(g_deleted, (std::vector<std::string>{"p", "source"}));
            continue;
        }
        RstRead* p2 = create_process(s, "p2");
        ASSERT_NE(p2, nullptr);
        unsigned char line[8];
        EXPECT_EQ(p2->read(line), 8);
        p2->end();
        EXPECT_EQ(g_deleted, (std::vector<std::string>{"p", "source", "p2"}));
    }
}

// The same when the initiation's report throws (the default observer).
TEST_F(StageModel, ThrowingInitiateEndsTheHalfMadeStage)
{
    struct Failing : TestProcess {
        using TestProcess::TestProcess;
        bool initiate() override
        {
            rst_report(RST_NO_MEMORY, "Failing::initiate()");
            return false;
        }
    };
    auto* s = new TestSource("source", 3);
    {
        RstCreateGuard guard(s);
        EXPECT_THROW(rst_create_end(new Failing(s, "p", true, false), guard), RstStatus);
    }
    EXPECT_EQ(g_deleted, (std::vector<std::string>{"p"}));
    RstRead* p2 = create_process(s, "p2");
    ASSERT_NE(p2, nullptr);
    p2->end();
    EXPECT_EQ(g_deleted, (std::vector<std::string>{"p", "source", "p2"}));
    RstStatusHolder::instance()->exchange_code(RST_OK);
}

TEST_F(StageModel, AbandonedInputCanBeHeldByALaterCreate)
{
    auto* s = new TestSource("source", 3);
    {
        RecordingStatus rec;
        EXPECT_EQ(create_process(s, "p", {.bad_argument = true}), nullptr);
        EXPECT_TRUE(rec.has(RST_INVALID_ARGUMENT, "TestProcess::create()"));
    }
    RstRead* p = create_process(s, "p2");
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(s->hold_state(), RstRoot::HOLD_IDLE);
    p->end();
    EXPECT_EQ(g_deleted, (std::vector<std::string>{"source", "p2"}));
}

TEST_F(StageModel, InputReleasedDuringCreateIsDeletedWhenTheHoldEnds)
{
    auto* s = new TestSource("source", 5);
    RstRead* p = create_process(s, "buffering", {.release_upstream = true});
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(g_deleted, (std::vector<std::string>{"source"}));
    RstHeader h(*p);
    EXPECT_EQ(h.height, 5);
    p->end();
    EXPECT_EQ(g_deleted, (std::vector<std::string>{"source", "buffering"}));
}

TEST_F(StageModel, EndingAnInputWithConsumersEndsTheConsumersThatDependOnItAlone)
{
    auto* s = new TestSource("source", 3);
    RstRead* a = create_process(s, "a");
    RstRead* b = create_process(a, "b");
    ASSERT_NE(b, nullptr);
    s->end(); // the holder of the source lets go while a chain still reads it
    EXPECT_EQ(g_deleted.size(), 3u);
}

TEST_F(StageModel, InitiateRunsOnce)
{
    auto* s = new TestSource("source", 3);
    auto* p = new TestProcess(s, "p", false, false);
    EXPECT_FALSE(p->ensure_initiated());
    EXPECT_TRUE(p->ensure_initiated()); // a failed initiate is not retried
    EXPECT_EQ(p->initiations, 1);
    p->end();
}

TEST_F(StageModel, DefaultSkipAndRowBytes)
{
    auto* s = new TestSource("source", 5);
    EXPECT_EQ(s->skip(0), 0);
    EXPECT_EQ(s->skip(2), 2);
    EXPECT_EQ(s->skip(1000), 3);
    EXPECT_EQ(s->skip(1), 0);
    EXPECT_EQ(s->row_bytes(), 8);
    s->end();

    struct CodedSource : TestSource {
        CodedSource(int encode, int width) : TestSource("coded", 1), encode_(encode), width_(width) {}
        void header(RstHeader& h) override
        {
            TestSource::header(h);
            h.encode_type = encode_;
            h.width = width_;
            h.bits_per_sample = 1;
        }
        int encode_, width_;
    };
    CodedSource mmr(RST_ENCODE_MMR, 5000), raw(RST_ENCODE_RAW, 1001);
    EXPECT_EQ(mmr.row_bytes(), 1024);
    EXPECT_EQ(raw.row_bytes(), 126);
}

TEST_F(StageModel, CreateEndReportsANullStage)
{
    RecordingStatus rec;
    RstCreateGuard guard;
    EXPECT_EQ(rst_create_end(static_cast<RstRead*>(nullptr), guard), nullptr);
    EXPECT_TRUE(rec.has(RST_NO_MEMORY, "rst_create_end()"));
    RstEndPtr<RstRead> empty;
    EXPECT_EQ(rst_create_end(empty), nullptr);
}

// A create that passes on the null of a failure already reported while its guard lived adds no status of
// its own; a warning or an error from before the guard does not count.
TEST_F(StageModel, CreateEndAddsNoSecondStatus)
{
    RecordingStatus rec;
    rst_report(RST_UNSUPPORTED_INPUT, "Before::create()");
    {
        RstCreateGuard guard;
        rst_report(RST_WARN_RESYNC, "Inner::read()");
        EXPECT_EQ(rst_create_end(static_cast<RstRead*>(nullptr), guard), nullptr);
    }
    {
        RstCreateGuard guard;
        rst_report(RST_INVALID_ARGUMENT, "Inner::create()");
        EXPECT_EQ(rst_create_end(static_cast<RstRead*>(nullptr), guard), nullptr);
    }
    ASSERT_EQ(rec.observed.size(), 3u);
    EXPECT_EQ(rec.observed[1].code, RST_NO_MEMORY);
    EXPECT_EQ(rec.observed[2].message, "Inner::create()");
    EXPECT_EQ(rst_last_code(), RST_INVALID_ARGUMENT);
}

TEST_F(StageModel, EndPtrEndsAndCreateEndMovesOut)
{
    {
        RstEndPtr<RstRead> held(new TestSource("held", 1));
    }
    EXPECT_EQ(g_deleted, (std::vector<std::string>{"held"}));
    RstEndPtr<RstRead> made(new TestSource("made", 1));
    RstRead* r = rst_create_end(made);
    ASSERT_NE(r, nullptr);
    EXPECT_FALSE(made);
    EXPECT_TRUE(r->initiated());
    r->end();
}

TEST(RstPushWrite, EnsureInitiatedRunsInitiateOnce)
{
    struct Writer : RstPushWrite {
        Writer() : RstPushWrite(RstHeader(), nullptr) {}
        int write(const unsigned char*) override { return 1; }
        bool initiate() override
        {
            ++runs;
            return true;
        }
        int runs = 0;
    };
    auto* w = new Writer;
    EXPECT_TRUE(w->ensure_initiated());
    EXPECT_TRUE(w->ensure_initiated());
    EXPECT_EQ(w->runs, 1);
    w->end();
}
