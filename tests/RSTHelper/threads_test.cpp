// Two hosts' threads transferring pages at the same time: each transfer's result and rows depend on its own
// page only.
#include "rastgate_fixture.h"

#include <atomic>
#include <mutex>
#include <thread>

using namespace rastgate_test;

namespace {

std::string data_file(const char* name) { return std::string(SCAN_TEST_DATA) + "/rastgate/" + name; }

// The log of the threaded runs: the lines are only counted, under a lock.
std::mutex g_lines_mutex;
int g_lines = 0;
void count_line(const char*, ...)
{
    std::lock_guard<std::mutex> lock(g_lines_mutex);
    ++g_lines;
}

struct Transfer {
    int result = 0;
    bool ended = false;
    Bytes rows; // every row delivered, padding included
};

// The memory transfer of a page in blocks of 16 rows, until it ends or fails.
Transfer memory_transfer(const std::string& file)
{
    Transfer t;
    HANDLE_MEM_XFER* handle = nullptr;
    t.result = RSTHelperMemoryInitialize(no_progress, file.c_str(), &handle);
    if (t.result != 0)
        return t;
    MEM_XFER_BLOCK block{};
    int end = 0;
    t.result = RSTHelperMemoryWriter(handle, nullptr, 0, &block, &end);
    Bytes buffer(std::size_t(block.bytes_per_row) * 16);
    for (int call = 0; call < 100000 && t.result == 0 && !end; ++call) {
        t.result = RSTHelperMemoryWriter(handle, buffer.data(), int(buffer.size()), &block, &end);
        t.rows.insert(t.rows.end(), buffer.begin(), buffer.begin() + block.bytes);
    }
    t.ended = end != 0;
    RSTHelperMemoryTerminate(handle);
    return t;
}

// Runs the damaged and the intact page on two threads, each at least `rounds` times and on until the
// other is done too, so that the two always overlap. Counts the damaged page's transfers that were not
// refused and the intact page's that were refused or delivered other rows than alone.
void two_threads(const std::string& damaged, const std::string& intact, int rounds, int& damaged_delivered,
                 int& intact_wrong)
{
    const Transfer alone = memory_transfer(intact);
    ASSERT_EQ(alone.result, 0) << intact;
    ASSERT_TRUE(alone.ended);
    const Transfer broken = memory_transfer(damaged);
    ASSERT_EQ(broken.result, RSTHELPER_ERR_FILE) << damaged;

    std::atomic<int> done{0}; // threads that have made their rounds
    std::atomic<int> delivered{0}, wrong{0};
    auto run = [&](const std::string& file, bool is_intact) {
        for (int i = 0;; ++i) {
            if (i == rounds)
                ++done;
            if (i >= rounds && done.load() == 2)
                break;
            Transfer t = memory_transfer(file);
            if (is_intact && (t.result != 0 || !t.ended || t.rows != alone.rows))
                ++wrong;
            if (!is_intact && (t.result != RSTHELPER_ERR_FILE || t.ended))
                ++delivered;
        }
    };
    RSTHelperInitialize(count_line);
    std::thread a(run, damaged, false), b(run, intact, true);
    a.join();
    b.join();
    RSTHelperInitialize(record_line);
    damaged_delivered = delivered.load();
    intact_wrong = wrong.load();
}

TEST_F(Rastgate, TwoThreadsTransferTheirOwnPages)
{
    struct Case {
        const char* damaged;
        const char* intact;
    } cases[] = {
        {"jpeg-cut.jpg", "pdf-intact-jpeg.pdf"},
        {"tiff-g4-damaged.tif", "tiff-g4-intact.tif"},
    };
    for (const Case& c : cases) {
        int delivered = -1, wrong = -1;
        two_threads(data_file(c.damaged), data_file(c.intact), 60, delivered, wrong);
        EXPECT_EQ(delivered, 0) << c.damaged;
        EXPECT_EQ(wrong, 0) << c.intact;
    }
    EXPECT_GT(g_lines, 0); // the refusals were logged
}

} // namespace
