// Two hosts' threads transferring pages at the same time: each transfer's result and rows depend on its own
// page only.
#include "RSTHelperFrame.h"
#include "rastgate_fixture.h"

#include "core/RstRowCode.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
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

// The order of the two threads' steps (the transfers' step hook). A step of the damaged page's thread whose
// rows are not the file's is judged only after the intact page's thread has ended two more steps, so that
// one of them began after the damaged step's report: a status code the threads shared would then be the
// intact step's when the damaged step is judged, and the damaged page would be delivered, every time.
struct StepOrder {
    std::mutex mutex;
    std::condition_variable changed;
    unsigned long intact_steps = 0;
    bool intact_stopped = false;
};
StepOrder* g_order = nullptr;
thread_local bool t_damaged_thread = false;

void order_steps()
{
    std::unique_lock<std::mutex> lock(g_order->mutex);
    if (!t_damaged_thread) {
        ++g_order->intact_steps;
        g_order->changed.notify_all();
        return;
    }
    if (!rst_rows_not_from_data(rst_last_row_code()))
        return;
    const unsigned long seen = g_order->intact_steps;
    g_order->changed.wait(lock, [&] { return g_order->intact_steps >= seen + 2 || g_order->intact_stopped; });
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
    StepOrder order;
    auto run = [&](const std::string& file, bool is_intact) {
        t_damaged_thread = !is_intact;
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
        if (is_intact) {
            std::lock_guard<std::mutex> lock(order.mutex);
            order.intact_stopped = true;
            order.changed.notify_all();
        }
    };
    RSTHelperInitialize(count_line);
    g_order = &order;
    rsthelper_step_hook = order_steps;
    std::thread a(run, damaged, false), b(run, intact, true);
    a.join();
    b.join();
    rsthelper_step_hook = nullptr;
    g_order = nullptr;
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

// Every export on each page, its results and what it delivered in one record: info, bitmap, preview, files
// in each format, rows, and the correction of a copy of the page (made in `folder`, then read back).
Bytes every_export(const std::string& page, const std::string& folder)
{
    Bytes record;
    auto put = [&](int value) {
        for (int i = 0; i < 4; ++i)
            record.push_back(static_cast<unsigned char>(value >> (8 * i)));
    };
    auto put_bytes = [&](const Bytes& b) {
        put(int(b.size()));
        record.insert(record.end(), b.begin(), b.end());
    };
    RST_IMAGE_INFO info{};
    put(RSTHelperGetImageInfomation(page.c_str(), &info));
    put_bytes(Bytes(reinterpret_cast<unsigned char*>(&info), reinterpret_cast<unsigned char*>(&info + 1)));
    put(RSTHelperDPIToPPM(info.x_dpi));
    for (std::uint32_t box : {0u, 64u}) {
        HGLOBAL block = nullptr;
        int result = box ? RSTHelperPreviewTransfer(no_progress, page.c_str(), &block, box, box)
                         : RSTHelperNativeTransfer(no_progress, page.c_str(), &block);
        put(result);
        put_bytes(result == 0 ? take_dib(block).packed : Bytes());
    }
    for (int format : {RSTHELPER_OUT_BMP, RSTHELPER_OUT_TIFF, RSTHELPER_OUT_JPEG}) {
        const std::string out = folder + "/out" + std::to_string(format);
        int result = RSTHelperFileTransfer(no_progress, page.c_str(), out.c_str(), format);
        put(result);
        put_bytes(result == 0 ? scan_test::read_file(out) : Bytes());
        ::unlink(out.c_str());
    }
    const Transfer rows = memory_transfer(page);
    put(rows.result);
    put_bytes(rows.rows);
    const std::string copy = folder + "/page";
    scan_test::write_file(copy, scan_test::read_file(page));
    CORRECT_SIZE_PARAM param{info.width + 16, info.height - 8, 8, 0, 0, -8, 0};
    int result = RSTHelperConvertImgForCorrectSize(no_progress, copy.c_str(), &param);
    put(result);
    put_bytes(result == 0 ? scan_test::read_file(copy) : Bytes());
    return record;
}

// Hosts' threads calling every export on every page at once get what one thread alone gets.
TEST_F(Rastgate, EightThreadsThroughEveryExportGetWhatOneThreadGets)
{
    const char* pages[] = {"pdf-intact-jpeg.pdf", "tiff-g4-intact.tif", "tiff-g4-damaged.tif", "jpeg-cut.jpg"};
    std::vector<Bytes> alone;
    for (const char* page : pages)
        alone.push_back(every_export(data_file(page), dir.path()));
    constexpr int threads = 8, rounds = 2;
    std::atomic<int> differing{0};
    std::vector<std::thread> running;
    RSTHelperInitialize(count_line);
    for (int t = 0; t < threads; ++t) {
        const std::string folder = dir.path("thread" + std::to_string(t));
        ::mkdir(folder.c_str(), 0700);
        running.emplace_back([&, t, folder] {
            for (int round = 0; round < rounds; ++round)
                for (std::size_t i = 0; i < std::size(pages); ++i) {
                    // Each thread starts at another page, so that every page is in several exports at once.
                    std::size_t p = (i + std::size_t(t)) % std::size(pages);
                    if (every_export(data_file(pages[p]), folder) != alone[p])
                        ++differing;
                }
        });
    }
    for (std::thread& t : running)
        t.join();
    RSTHelperInitialize(record_line);
    EXPECT_EQ(differing.load(), 0);
}

} // namespace
