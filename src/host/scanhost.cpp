// scanhost: scans pages from the scanner through libscangate.so into files.
//
// It loads the device-access library beside itself (or from the library path), opens the scanner,
// locks it, sets resolution, window, image type and transfer from its options, scans the pages in
// file or memory transfer and leaves each page in the output directory, printing one line per page.
// Then, for every page stored as a TIFF or JPEG file, it loads the image-conversion library
// (librastgate.so) beside itself, prints the page's description and saves a preview bitmap, the page as
// a BMP file and, for gray and colour pages, as a JPEG file, one line per picture.
// Pages and pictures are written in a staging folder of the run's own inside the output directory
// and take their names only when whole. A page that fails, stalls (no data for --stall
// milliseconds of the time the host runs: the time it is stopped does not count) or is interrupted
// (SIGINT, SIGTERM, SIGHUP) is cancelled and its file removed, as is a picture being made; the pages
// and pictures finished before it stay. A standard output whose reader goes before the last line
// ends the run as a signal does. After one signal the host cancels the page and releases the
// scanner, and ends within seconds whatever the scanner answers to them; a second signal ends it
// at once; one ignored at start stays ignored. A page is reported as what its file holds, and one
// that holds less than the scanner's scan result says fails. A standard output that takes no more
// lines for another reason (a full disk, a descriptor not open for writing) is a write error, said
// once: the run goes on without its lines, keeps every page and picture, and ends with status 1.
// The output directory is the folder its name maps to as the libraries map every file name (a
// backslash is a slash, a drive letter's form at the start the drive's folder). One too long for the
// paths the scanner library makes in it, or in file transfer one whose name is not UTF-8, is refused
// before anything is made or opened; an empty name, one that is a file's, one whose folder above is
// missing, is a file or cannot take it, one holding a name longer than the file system takes, and
// one that is there but cannot hold the run's staging folder (a symbolic link to nothing or in a
// loop, a folder the user may not write in, an immutable one), before the scanner is opened.
// Exit status: 0 all pages written, 1 a step failed, 2 a wrong command line.
#include "KVDAI/DaiHandle.h"
#include "platform/paths.h"
#include "platform/sti.h"
#include "platform/text.h"
#include "rastgate.h"
#include "scangate.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <mutex>
#include <poll.h>
#include <pthread.h>
#include <stdio_ext.h>
#include <string>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace {

// Set by SIGINT, SIGTERM and SIGHUP (and by a closed standard output, as SIGPIPE); the page loops
// look at it between calls and cancel the page, the picture step through the conversion library's
// progress callback.
volatile std::sig_atomic_t g_interrupted = 0;
// Signals caught so far, and how many of them have been reported.
volatile std::sig_atomic_t g_signals = 0;
volatile std::sig_atomic_t g_reported = 0;
// Set once the session ends (unlock and close).
volatile std::sig_atomic_t g_ending = 0;
// Set when the host has no line left to write to standard output but the one being written: a
// reader that goes from then on is no interruption, unless that line is lost to it.
volatile std::sig_atomic_t g_output_done = 0;
// What a second signal, which ends the host at once, cuts short (with its "; "), or empty.
constexpr char kMayNotBeReleased[] = "; the scanner may not have been released";
constexpr char kNotReleased[] = "; the scanner was not released";
const char* volatile g_ending_what = kMayNotBeReleased;
// What the deadline after the first signal cuts short: the scanner's answers to the cancel and
// the release, or, after a signal while the scanner was being released, the release.
constexpr char kNoAnswerInTime[] = "; the scanner did not answer in time and may not have been released";
const char* volatile g_deadline_what = kNoAnswerInTime;
// The seconds the host has to end after the first signal, the scanner's cancel and release
// included: a scanner that answers busy, or not at all, would keep it for half a minute.
constexpr unsigned kSecondsToEnd = 4;
// The run's staging folder once made (set before g_staging_made), so that a host ended from a
// signal handler removes it.
char g_staging[4096];
volatile std::sig_atomic_t g_staging_made = 0;

// The longest of the signals' names below.
constexpr char kClosedOutputName[] = "SIGPIPE, standard output closed";

const char* signal_name(int signal_number)
{
    switch (signal_number) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
    case SIGALRM: return "SIGALRM";
    case SIGPIPE: return kClosedOutputName;
    default: return "?";
    }
}

// Removes the files in the staging folder, and with `folder` the folder too. Only system calls
// (it runs in the signal handler too): only an unfinished page's or picture's file can be there.
void clear_staging(bool folder)
{
    if (!g_staging_made) return;
    const int dir = ::open(g_staging, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        alignas(dirent64) char entries[4096];
        for (ssize_t n; (n = ::getdents64(dir, entries, sizeof entries)) > 0;) {
            for (ssize_t at = 0; at < n;) {
                const auto* entry = reinterpret_cast<const dirent64*>(entries + at);
                if (entry->d_reclen == 0) break;
                const char* name = entry->d_name;
                if (name[0] != '.' || (name[1] && (name[1] != '.' || name[2]))) ::unlinkat(dir, name, 0);
                at += entry->d_reclen;
            }
        }
        ::close(dir);
    }
    if (folder) ::rmdir(g_staging);
}

// Writes all of `text` to standard error with write(2) alone (it runs in the signal handler).
void write_error(const char* text, std::size_t n)
{
    for (std::size_t done = 0; done < n;) {
        const ssize_t w = ::write(STDERR_FILENO, text + done, n - done);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) break;
        done += static_cast<std::size_t>(w);
    }
}

// Says, with write(2) only (it runs in the signal handler), that the signal ended the host, and
// ends the host with status 1 once the staging folder is removed. The pages written stay.
[[noreturn]] void end_now(int signal_number, const char* what)
{
    clear_staging(true);
    // Room for the longest message in one write: the longest signal name and `what`, and a number
    // of up to 10 digits (the sizes count each part's terminating zero too). A longer `what` is
    // written in parts, never cut.
    constexpr char kStart[] = "scanhost: interrupted by signal ";
    char text[sizeof kStart + 10 + sizeof " (" + sizeof kClosedOutputName + sizeof ")" +
              std::max({sizeof kNoAnswerInTime, sizeof kMayNotBeReleased, sizeof kNotReleased}) + sizeof "\n"];
    std::size_t n = 0;
    auto put = [&](char c) {
        if (n == sizeof text) {
            write_error(text, n);
            n = 0;
        }
        text[n++] = c;
    };
    auto add = [&](const char* part) {
        while (*part) put(*part++);
    };
    char digits[10];
    int d = 0;
    unsigned value = static_cast<unsigned>(signal_number);
    do digits[d++] = static_cast<char>('0' + value % 10);
    while ((value /= 10) && d < static_cast<int>(sizeof digits));
    add(kStart);
    while (d > 0) put(digits[--d]);
    add(" (");
    add(signal_name(signal_number));
    add(")");
    add(what);
    add("\n");
    write_error(text, n);
    ::_exit(1);
}

// The first signal, wherever it comes, starts the page's cancel and the scanner's release (or lets
// the release under way go on), and gives them kSecondsToEnd seconds; a further one ends the host
// at once.
extern "C" void on_signal(int signal_number)
{
    g_interrupted = signal_number;
    g_signals = g_signals + 1;
    if (g_signals > 1) end_now(signal_number, g_ending_what);
    g_deadline_what = g_ending ? g_ending_what : kNoAnswerInTime;
    ::alarm(kSecondsToEnd);
}

// The time after the first signal is up (a SIGALRM sent before any signal is taken as one).
extern "C" void on_deadline(int signal_number)
{
    if (!g_signals) return on_signal(signal_number);
    end_now(static_cast<int>(g_interrupted), g_deadline_what);
}

// Says that a signal ended the run, with what it cut short (`what`, may be empty); always false.
bool interruption(const std::string& what)
{
    const int signal_number = static_cast<int>(g_interrupted);
    g_reported = g_signals;
    std::fprintf(stderr, "scanhost: interrupted by signal %d (%s)%s%s\n", signal_number, signal_name(signal_number),
                 what.empty() ? "" : "; ", what.c_str());
    return false;
}

// A standard output whose reader is gone ends the run as a signal does while the host has lines
// left to write, or when a line was lost to it (`line_lost`); not when a signal came before (then
// it is nothing new). A reader that goes after the last line, as `head -n 1` of a one-page run
// does, has all the host had to say.
void output_closed(bool line_lost)
{
    if (!g_signals && (line_lost || !g_output_done)) on_signal(SIGPIPE);
}

// The next line is the last the host writes to standard output (see output_closed()).
void last_line_next() { g_output_done = 1; }

// Whether standard output is a pipe or socket whose reader is gone (poll() says so at once).
bool output_gone()
{
    pollfd out{STDOUT_FILENO, 0, 0};
    return ::poll(&out, 1, 0) == 1 && (out.revents & (POLLERR | POLLHUP)) && !(out.revents & POLLNVAL);
}

// SIGPIPE: a write to standard output found its reader gone, or the watch (start_watch()) saw it
// go; one for another file is no concern of the host's.
extern "C" void on_broken_pipe(int)
{
    const int saved = errno;
    if (output_gone()) output_closed(false);
    errno = saved;
}

// Set once standard output failed a line for another reason than a reader gone (output_failed()).
bool g_write_failed = false;

// Says that standard output failed with `error` (errno, or 0 when unknown), once; the run ends
// with status 1.
void output_failed(int error)
{
    if (g_write_failed) return;
    g_write_failed = true;
    if (error) std::fprintf(stderr, "scanhost: write error: %s\n", std::strerror(error));
    else std::fprintf(stderr, "scanhost: write error\n");
}

// Prints to standard output at once. A line that can no longer be written ends the run as a
// signal does when its reader is gone; for any other reason it is a write error, and the run goes
// on without lines: the lines that failed are dropped from the stream's buffer, so that nothing is
// written out of turn later, and no further line is tried.
void say(const char* format, ...)
{
    if (g_write_failed) return;
    va_list args;
    va_start(args, format);
    errno = 0;
    const bool failed = std::vfprintf(stdout, format, args) < 0 || std::fflush(stdout) != 0;
    const int error = errno;
    va_end(args);
    if (!failed) return;
    if (error == EPIPE) return output_closed(true);
    ::__fpurge(stdout);
    output_failed(error);
}

std::uint64_t now_ms()
{
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::steady_clock::now().time_since_epoch())
                                          .count());
}

// The time the host is stopped (SIGSTOP, SIGTSTP) is not the scanner's. A stop cannot be caught,
// only the SIGCONT after it, which is blocked in every thread and so stays pending on a signalfd
// from the moment the host continues, before any of its threads runs again. Whichever thread runs
// first after it counts the stop (count_stops()): the watch thread (start_watch()) every
// kWatchEveryMs, the main thread whenever it asks for the time the host ran (running_ms()). The
// stop is taken for the time since a thread last saw the host running, less one period (so that
// no more than a period of a stop counts as time the host ran, and no time it ran is left out).
constexpr unsigned kWatchEveryMs = 10;
struct Stops {
    std::mutex lock;
    int continues = -1;        // the signalfd the SIGCONTs are read from
    std::uint64_t seen = 0;    // when a thread last saw the host running, every stop before it counted
    std::uint64_t stopped = 0; // the time the host was stopped
};
Stops g_stops;
// Whether the stops are counted: the watch thread runs (the main thread's alone).
bool g_counting_stops = false;

// Counts the stop the host continued from, if any, and returns the time the host has run, in
// milliseconds, as of the last moment a thread saw it running: the monotonic clock less the time
// it was stopped, never going back. A stop may come between any two steps here: the clock read
// before the signalfd is a moment the host ran with every stop before it counted, unless a SIGCONT
// is pending there; then the time up to the clock read after the signalfd counts as stopped, less
// one period, a stop that came after the signalfd was read included (its SIGCONT, found next, adds
// only what comes after that second reading).
std::uint64_t count_stops()
{
    const std::lock_guard<std::mutex> hold(g_stops.lock);
    const std::uint64_t before = now_ms();
    bool continued = false;
    signalfd_siginfo info;
    while (::read(g_stops.continues, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) continued = true;
    if (continued) {
        const std::uint64_t now = now_ms();
        if (now > g_stops.seen + kWatchEveryMs) g_stops.stopped += now - g_stops.seen - kWatchEveryMs;
        g_stops.seen = now;
    } else {
        g_stops.seen = before;
    }
    return g_stops.seen - g_stops.stopped;
}

// The time the host has run, in milliseconds, never going back. Without the watch thread the time
// the host is stopped counts as time it ran.
std::uint64_t running_ms() { return g_counting_stops ? count_stops() : now_ms(); }

// A thread of the host's own watches what the main thread cannot see while it waits in the
// library's calls: the host continued after a stop (SIGCONT, blocked in every thread and read here
// from a signalfd), and a standard output that is a pipe or a socket whose reader goes, which it
// tells the main thread with SIGPIPE, so that the host learns of it as of a signal, at once, and
// not only at its next line (after the page in progress). The thread takes no signal itself.
void start_watch()
{
    struct stat st{};
    const bool output_pipe = ::fstat(STDOUT_FILENO, &st) == 0 && (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode));
    // Blocked before any other thread is made (the library's too), which inherit it. A stopped
    // process is continued whether SIGCONT is blocked or not.
    sigset_t continued;
    sigemptyset(&continued);
    sigaddset(&continued, SIGCONT);
    ::pthread_sigmask(SIG_BLOCK, &continued, nullptr);
    const int continues = ::signalfd(-1, &continued, SFD_NONBLOCK | SFD_CLOEXEC);
    g_stops.continues = continues;
    g_stops.seen = now_ms();
    bool started = false;
    if (continues >= 0 || output_pipe) {
        const pthread_t main_thread = ::pthread_self();
        sigset_t all, before;
        sigfillset(&all);
        ::pthread_sigmask(SIG_SETMASK, &all, &before);
        try {
            std::thread([main_thread, continues, output_pipe] {
                pollfd watched[2] = {{continues, POLLIN, 0}, {output_pipe ? STDOUT_FILENO : -1, 0, 0}};
                for (;;) {
                    const int n = ::poll(watched, 2, continues >= 0 ? static_cast<int>(kWatchEveryMs) : -1);
                    if (continues >= 0) count_stops();
                    const short out = watched[1].revents;
                    if (n > 0 && watched[1].fd >= 0 && (out & (POLLERR | POLLHUP | POLLNVAL))) {
                        if (!(out & POLLNVAL)) ::pthread_kill(main_thread, SIGPIPE);
                        watched[1].fd = -1;
                        if (continues < 0) return;
                    }
                }
            }).detach();
            started = true;
        } catch (const std::system_error&) {
            // Without the thread the closed output is seen where it is written (say()), and the
            // time the host is stopped counts as time it waited.
        }
        ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    }
    g_counting_stops = started && continues >= 0;
    if (!g_counting_stops) {
        if (continues >= 0) ::close(continues);
        g_stops.continues = -1;
        ::pthread_sigmask(SIG_UNBLOCK, &continued, nullptr);
    }
}

// The session ends: nothing is written to standard output any more, and a second signal cuts
// short `what` (with its "; ", or empty). A signal caught before and not reported yet is reported
// now, and the scanner is released all the same, in the time the signal left.
void start_ending(const char* what)
{
    g_output_done = 1;
    g_ending_what = what;
    g_ending = 1;
    if (g_signals != g_reported) interruption("");
}

// A signal that was ignored when the host started stays ignored (nohup, or a background job of a
// script, which starts with SIGINT ignored). SIGPIPE is caught: a closed standard output is seen
// when it is written (say()) or when its watch says so (start_watch()).
void catch_signals()
{
    struct sigaction broken{};
    broken.sa_handler = on_broken_pipe;
    sigemptyset(&broken.sa_mask);
    broken.sa_flags = SA_RESTART;
    sigaction(SIGPIPE, &broken, nullptr);
    struct sigaction deadline{};
    deadline.sa_handler = on_deadline;
    sigemptyset(&deadline.sa_mask);
    sigaction(SIGALRM, &deadline, nullptr);
    struct sigaction action{};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART; // the library's calls run on undisturbed; the flag is seen after them
    for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction before{};
        if (sigaction(signal_number, nullptr, &before) == 0 && before.sa_handler == SIG_IGN) continue;
        sigaction(signal_number, &action, nullptr);
    }
}

// The pause after a poll that brought nothing, so that a waiting host does not spin: the first
// one, doubled after each further empty poll up to the last (the tenth of a second a stall is
// reported in).
constexpr unsigned kEmptyPollPauseMs = 20;
constexpr unsigned kLongestPollPauseMs = 100;
// File transfer looks for the page's progress after a poll when this long has passed since the
// last look (so after every poll that took as long): the tenth of a second a stall is reported in.
constexpr unsigned kLookEveryMs = 100;
// Lines of a scanner stream's height field at most (the scanner's streams say no more).
constexpr DWORD kMaxStreamHeight = 65500;
// Bytes a TIFF page file holds at most, and the bytes the library's TIFF page writer puts before
// an uncompressed page's image: the 8-byte file header, then the directory of the page's 15 entries
// (a count, 12 bytes each, the next directory's offset) and its two resolutions (rationals, out of
// line). The image follows at once and nothing comes after it. (The host's fault tests measure it
// on a page file written.)
constexpr std::uint64_t kMaxPageFile = 2147483647;
constexpr std::uint64_t kTiffPageHead = 8 + (2 + 15 * 12 + 4) + 2 * 8;

// The longest name libscangate.so gives a page file in file transfer, with the backslash that joins
// it to the folder: the platform's temporary file name without a prefix (the library asks for
// none), a 16-bit number in hex and ".tmp".
constexpr char kLongestPageFile[] = "\\FFFF.tmp";
// The longest staging folder's name with the slash that joins it to the output directory: a
// process id has 7 digits at most, as Linux gives none above 4,194,303 (process ids stay below
// kernel.pid_max, which a 64-bit system takes up to PID_MAX_LIMIT, 4,194,304; 32,768 on a 32-bit
// one), in any pid namespace. Bounding it there, not by the run's own process id, takes or refuses
// an output directory alike in every run.
constexpr char kLongestStaging[] = "/.scanhost-4194303";
// The longest output directory in file transfer, in bytes: its page files' paths then fit
// (MAX_PATH bytes with the terminator) whatever the process id.
constexpr std::size_t kFileModeOutBytes =
    platform::MAX_PATH - 1 - (sizeof kLongestStaging - 1) - (sizeof kLongestPageFile - 1);

struct Options {
    int pages = 1;
    std::string mode = "file";
    std::string type = "bilevel";
    std::string format = "lines";
    std::string compression = "mmr";
    std::string order = "II";
    DWORD resolution = 300;
    DWORD width = 2100;  // tenths of a millimetre (A4)
    DWORD length = 2970;
    std::string out = "scans"; // the folder, as the libraries map the name (take_out())
    std::string named = "scans"; // the name as given
    std::string scanner = "TESSIVAR AIO";
    DWORD timeout = 10000;
    DWORD stall = 60000;
    bool pictures = true;
};

void usage(FILE* to)
{
    std::fprintf(to,
                 "usage: scanhost [options]\n"
                 "Scans pages from the scanner into files, one line per page written.\n\n"
                 "  --pages N           pages to scan (default 1)\n"
                 "  --mode M            file: the library writes the page file (daiPolling);\n"
                 "                      memory: the pages come in chunks (daiRead) (default file)\n"
                 "  --type T            bilevel, gray or color (default bilevel)\n"
                 "  --format F          lines, jpeg (the scanner's JPEG stream), tiff6 or tiff7 (the\n"
                 "                      scanner's TIFF stream, compression 6 or 7) (default lines)\n"
                 "  --compression C     bilevel lines in file mode: mmr, mr, mh, packbits, none (TIFF),\n"
                 "                      or raw (the scanner's bytes) (default mmr); a TIFF page file\n"
                 "                      holds at most 2,147,483,647 bytes (2 GiB): with none, a page\n"
                 "                      that would not fit is refused before the scanner is opened\n"
                 "  --order O           TIFF byte order, II or MM (default II)\n"
                 "  --resolution DPI    pixels per inch, both directions (default 300)\n"
                 "  --size S            a4, a3, a2, a1 or a0 (default a4)\n"
                 "  --width MM --length MM  the window in millimetres instead of --size\n"
                 "  --out DIR           output directory, made when missing (default scans); its\n"
                 "                      name is taken as the libraries take file names: a\\b is\n"
                 "                      a/b, C:\\scans /var/tmp/scans, X:\\d $SCAN_DRIVE_X/d (else\n"
                 "                      /var/tmp/scan-drive-x/d); so mapped, in file mode a UTF-8\n"
                 "                      name of at most %zu bytes, in memory mode one of at most\n"
                 "                      %zu UTF-16 units\n"
                 "  --scanner NAME      the scanner's description (default \"TESSIVAR AIO\")\n"
                 "  --timeout MS        time allowed to open and lock the scanner while another\n"
                 "                      program holds it (default 10000)\n"
                 "  --stall MS          time a page may go without any data from the scanner; then\n"
                 "                      the page is cancelled and scanhost ends with status 1\n"
                 "                      (default 60000); time scanhost is stopped (Ctrl-Z) does\n"
                 "                      not count\n"
                 "  --pictures P        yes: after each TIFF or JPEG page, print its description and save\n"
                 "                      page-NNN-EXT-preview.bmp (1024 x 1024 box), page-NNN-EXT.bmp\n"
                 "                      and, for gray and colour pages, page-NNN-EXT-converted.jpg;\n"
                 "                      no: only scan (default yes)\n"
                 "  --help              this text\n\n"
                 "SIGINT, SIGTERM and SIGHUP cancel the page being scanned or the picture being\n"
                 "made (its file is removed) and end scanhost with status 1 within 4 seconds,\n"
                 "whatever the scanner answers; a second signal ends it at once. A standard\n"
                 "output closed by its reader (a pipe or socket) before the last line ends it as\n"
                 "a signal does, as soon as the reader goes. A signal ignored when scanhost\n"
                 "starts (nohup) stays ignored. A standard output that takes no more lines for\n"
                 "another reason (a full disk) is a write error: the run goes on without its\n"
                 "lines and ends with status 1. Exit status: 0 all pages written, 1 a step\n"
                 "failed or a write error, 2 a wrong command line.\n",
                 kFileModeOutBytes, kDaiPathChars - 1);
}

bool number(const char* text, DWORD& out, DWORD low, DWORD high)
{
    char* end = nullptr;
    errno = 0;
    unsigned long value = std::strtoul(text, &end, 10);
    if (errno || !*text || *end || value < low || value > high) return false;
    out = static_cast<DWORD>(value);
    return true;
}

int parse(int argc, char** argv, Options& o)
{
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            // Like every line, a help text that cannot be written is a write error; a reader gone
            // is none (as at the run's end).
            errno = 0;
            usage(stdout);
            if ((std::fflush(stdout) != 0 || std::ferror(stdout)) && errno != EPIPE) {
                output_failed(errno);
                return 1;
            }
            return 0;
        }
        if (i + 1 >= argc) {
            std::fprintf(stderr, "scanhost: %s needs a value (--help lists the options)\n", a.c_str());
            return 2;
        }
        const char* v = argv[++i];
        DWORD n = 0;
        bool ok = true;
        if (a == "--pages") ok = number(v, n, 1, 10000) && (o.pages = static_cast<int>(n), true);
        else if (a == "--mode") ok = (o.mode = v) == "file" || o.mode == "memory";
        else if (a == "--type") ok = (o.type = v) == "bilevel" || o.type == "gray" || o.type == "color";
        else if (a == "--format")
            ok = (o.format = v) == "lines" || o.format == "jpeg" || o.format == "tiff6" || o.format == "tiff7";
        else if (a == "--compression") {
            o.compression = v;
            ok = o.compression == "mmr" || o.compression == "mr" || o.compression == "mh" ||
                 o.compression == "packbits" || o.compression == "none" || o.compression == "raw";
        } else if (a == "--order") ok = (o.order = v) == "II" || o.order == "MM";
        else if (a == "--resolution") ok = number(v, o.resolution, 50, 1200);
        else if (a == "--size") {
            std::string s = v;
            static const struct { const char* name; DWORD w, l; } sizes[] = {
                {"a4", 2100, 2970}, {"a3", 2970, 4200}, {"a2", 4200, 5940}, {"a1", 5940, 8410}, {"a0", 8410, 11890}};
            ok = false;
            for (const auto& z : sizes)
                if (s == z.name) o.width = z.w, o.length = z.l, ok = true;
        } else if (a == "--width") ok = number(v, n, 1, 2000) && (o.width = n * 10, true);
        else if (a == "--length") ok = number(v, n, 1, 15000) && (o.length = n * 10, true);
        else if (a == "--out") o.out = o.named = v;
        else if (a == "--scanner") o.scanner = v;
        else if (a == "--timeout") ok = number(v, o.timeout, 0, 600000);
        else if (a == "--stall") ok = number(v, o.stall, 1, 3600000);
        else if (a == "--pictures") ok = (o.pictures = std::string(v) == "yes") || std::string(v) == "no";
        else {
            std::fprintf(stderr, "scanhost: unknown option %s (--help lists the options)\n", a.c_str());
            return 2;
        }
        if (!ok) {
            std::fprintf(stderr, "scanhost: bad value \"%s\" for %s (--help lists the options)\n", v, a.c_str());
            return 2;
        }
    }
    return -1;
}

// The run's staging folder inside the output directory `out` (made by make_staging()).
std::string staging_folder(const std::string& out) { return out + "/.scanhost-" + std::to_string(::getpid()); }

// In file transfer a page file's path that fits (MAX_PATH bytes with its terminator) leaves its
// folder short enough for the library to take (kDaiPathChars UTF-16 units with their
// terminator): each UTF-16 unit is at least a byte of UTF-8.
static_assert(platform::MAX_PATH - (sizeof kLongestPageFile - 1) <= kDaiPathChars);
// The paths the host makes itself (pages and pictures in the staging folder and the output
// directory, the longest "page-10000-jpg-converted.jpg" in the longest staging folder) have only
// Linux's limits, which a directory the library takes keeps them far from: a UTF-16 unit is at most
// 3 bytes of UTF-8.
static_assert(3 * (kDaiPathChars - 1) + sizeof kLongestStaging - 1 + sizeof "/page-10000-jpg-converted.jpg" <=
              PATH_MAX);

// The output directory in messages: its name, and where the libraries map it to another folder,
// that folder.
std::string shown_out(const Options& o) { return o.out == o.named ? o.out : o.named + " (the folder " + o.out + ")"; }

// The libraries take every file name in the platform's form and open the folder or file it maps to
// (platform/paths.h: "C:\scans" is /var/tmp/scans, "a\b" is a/b). The host makes its pages and
// pictures in the folder the output directory's name maps to and hands the libraries that folder's
// name, which maps to itself, so that every file of the run is in the one folder. A name that maps
// to one that maps on again (a drive whose folder is given in a drive's form, SCAN_DRIVE_Q=r:x) is
// refused: the libraries would look in a folder other than the host's.
bool take_out(Options& o)
{
    if (o.named.empty()) {
        std::fprintf(stderr, "scanhost: the output directory's name is empty (--out needs a folder's name)\n");
        return false;
    }
    o.out = platform::map_path(o.named);
    if (platform::map_path(o.out) == o.out) return true;
    std::fprintf(stderr, "scanhost: the output directory %s maps to %s, which the libraries would take for the folder "
                         "%s (a drive's folder named as a drive)\n",
                 o.named.c_str(), o.out.c_str(), platform::map_path(o.out).c_str());
    return false;
}

// Whether the paths libscangate.so makes from the output directory (the folder take_out() gives)
// fit its limits; said and false when not, before anything is made or opened (a path too long once
// failed only after the whole page was scanned). The library takes the folder it is given (the
// output directory in memory transfer, the staging folder in file transfer) as UTF-16 of
// kDaiPathChars - 1 units at most. In file transfer it makes each page file in that folder, under a
// name of its own (kLongestPageFile), as a UTF-8 path of MAX_PATH - 1 bytes at most: there that is
// the bound.
// There the library must also find the folder by its name, which UTF-16 carries only when it is
// UTF-8: a name that is not (a byte it cannot convert becomes U+FFFD, an overlong form another
// character) would reach it as another folder's, so it is refused. In memory transfer the host
// writes the pages itself, under the name as it is.
bool out_fits(const Options& o)
{
    // The directory as the library receives it.
    const std::u16string wide = platform::utf8_to_utf16(o.out);
    if (o.mode == "memory") {
        if (wide.size() <= kDaiPathChars - 1) return true;
        std::fprintf(stderr, "scanhost: the output directory's path is too long: %s has %zu UTF-16 units, and may "
                             "have %zu at most\n",
                     shown_out(o).c_str(), wide.size(), kDaiPathChars - 1);
        return false;
    }
    if (platform::utf16_to_utf8(wide) != o.out) {
        std::fprintf(stderr, "scanhost: the output directory's name is not UTF-8, which file mode needs: %s\n",
                     shown_out(o).c_str());
        return false;
    }
    // The library joins a page file's name to the name as it is, byte for byte.
    if (o.out.size() <= kFileModeOutBytes) return true;
    std::fprintf(stderr, "scanhost: the output directory's path is too long for file mode: %s has %zu bytes, and may "
                         "have %zu at most (the library makes each page file in .scanhost-<process id> inside it, "
                         "the process id of %zu digits at most, as a path of %zu bytes at most)\n",
                 shown_out(o).c_str(), o.out.size(), kFileModeOutBytes, sizeof kLongestStaging - sizeof "/.scanhost-",
                 platform::MAX_PATH - 1);
    return false;
}

// Makes the run's staging folder in the output directory, before anything is opened: each page is
// written into it (in file transfer by the library), so that the finished page is found there
// whatever the scanner answers afterwards, and a page or picture takes its name only when whole.
// Made here, it is the check that the output directory can be used: one that is there but cannot
// hold the folder (a symbolic link to nothing or in a loop, a folder the user may not write in, an
// immutable one, one on a read-only file system) is refused (2), not once the scanner is locked.
// Any other failure (a full disk) is a failed step (1). 0 when made; the folder then goes with the
// run (clear_staging()), whichever way it ends.
int make_staging(const Options& o)
{
    const std::string staging = staging_folder(o.out);
    if (::mkdir(staging.c_str(), 0700) != 0 && errno != EEXIST) {
        const int error = errno;
        struct stat link;
        const char* why = error == ENOENT && ::lstat(o.out.c_str(), &link) == 0 && S_ISLNK(link.st_mode)
                              ? "it is a symbolic link to nothing"
                          : error == ELOOP  ? "its symbolic links loop, or are too many"
                          : error == EACCES ? "the user may not write in it"
                          : error == EPERM  ? "nothing may be made in it (an immutable folder)"
                          : error == EROFS  ? "it is on a read-only file system"
                                            : nullptr;
        if (why) {
            std::fprintf(stderr, "scanhost: the output directory %s cannot be used: %s\n", shown_out(o).c_str(), why);
            return 2;
        }
        std::fprintf(stderr, "scanhost: making %s failed: %s\n", staging.c_str(), std::strerror(error));
        return 1;
    }
    if (staging.size() < sizeof g_staging) {
        std::memcpy(g_staging, staging.c_str(), staging.size() + 1);
        g_staging_made = 1;
    }
    // One left by a killed run of the same process id holds only an unfinished page.
    clear_staging(false);
    return 0;
}

// The library's entry points, looked up once.
// A library beside the program when it is there, else by the library path.
void* load_beside(const char* name)
{
    std::string path = name;
    char self[4096];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n > 0) {
        std::string dir(self, static_cast<std::size_t>(n));
        dir.erase(dir.find_last_of('/') + 1);
        if (access((dir + name).c_str(), R_OK) == 0) path = dir + name;
    }
    void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module) std::fprintf(stderr, "scanhost: cannot load %s: %s\n", path.c_str(), dlerror());
    return module;
}

struct Gate {
    void* module = nullptr;
#define GATE_ENTRY(name) decltype(&::name) name = nullptr;
    GATE_ENTRY(daiOpen)
    GATE_ENTRY(daiClose)
    GATE_ENTRY(daiLock)
    GATE_ENTRY(daiUnLock)
    GATE_ENTRY(daiSetModeParam)
    GATE_ENTRY(daiSetWindowParam)
    GATE_ENTRY(daiSetDataTransferParam)
    GATE_ENTRY(daiScanReady)
    GATE_ENTRY(daiScan)
    GATE_ENTRY(daiRead)
    GATE_ENTRY(daiPolling)
    GATE_ENTRY(daiScanCancel)
    GATE_ENTRY(daiGetScanResult)
    GATE_ENTRY(daiFreeMemory)
    GATE_ENTRY(daiGetIITLastError)
#undef GATE_ENTRY

    bool load()
    {
        const char* path = SCANGATE_MODULE_NAME;
        module = load_beside(path);
        if (!module) return false;
        bool ok = true;
#define GATE_LOAD(name)                                                                          \
    name = reinterpret_cast<decltype(name)>(dlsym(module, #name));                               \
    if (!name) std::fprintf(stderr, "scanhost: %s lacks %s\n", path, #name), ok = false;
        GATE_LOAD(daiOpen) GATE_LOAD(daiClose) GATE_LOAD(daiLock) GATE_LOAD(daiUnLock) GATE_LOAD(daiSetModeParam)
        GATE_LOAD(daiSetWindowParam) GATE_LOAD(daiSetDataTransferParam) GATE_LOAD(daiScanReady) GATE_LOAD(daiScan)
        GATE_LOAD(daiRead) GATE_LOAD(daiPolling) GATE_LOAD(daiScanCancel) GATE_LOAD(daiGetScanResult)
        GATE_LOAD(daiFreeMemory) GATE_LOAD(daiGetIITLastError)
#undef GATE_LOAD
        return ok;
    }
};

// The lines the conversion library logs, kept until a call fails and then shown.
std::string& conversion_log()
{
    static std::string text;
    return text;
}

// Keeps one line whole, however long.
void keep_log_line(const char* format, ...)
{
    va_list args, again;
    va_start(args, format);
    va_copy(again, args);
    const int n = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    if (n > 0) {
        std::string& log = conversion_log();
        const std::size_t at = log.size();
        log.resize(at + static_cast<std::size_t>(n) + 1);
        std::vsnprintf(log.data() + at, static_cast<std::size_t>(n) + 1, format, again);
        log.resize(at + static_cast<std::size_t>(n));
    }
    va_end(again);
}

// The conversion library's progress callback: a signal stops the conversion.
int go_on(int) { return g_interrupted ? 1 : 0; }

// The image-conversion library and the global memory functions its bitmaps are read with.
struct Pictures {
    void* module = nullptr;
#define PICTURE_ENTRY(name) decltype(&::name) name = nullptr;
    PICTURE_ENTRY(RSTHelperInitialize)
    PICTURE_ENTRY(RSTHelperGetImageInfomation)
    PICTURE_ENTRY(RSTHelperPreviewTransfer)
    PICTURE_ENTRY(RSTHelperFileTransfer)
    PICTURE_ENTRY(GlobalLock)
    PICTURE_ENTRY(GlobalUnlock)
    PICTURE_ENTRY(GlobalSize)
    PICTURE_ENTRY(GlobalFree)
#undef PICTURE_ENTRY

    bool load()
    {
        if (module) return true;
        module = load_beside(RASTGATE_MODULE_NAME);
        if (!module) return false;
        bool ok = true;
#define PICTURE_LOAD(name)                                                                       \
    name = reinterpret_cast<decltype(name)>(dlsym(module, #name));                               \
    if (!name) std::fprintf(stderr, "scanhost: %s lacks %s\n", RASTGATE_MODULE_NAME, #name), ok = false;
        PICTURE_LOAD(RSTHelperInitialize) PICTURE_LOAD(RSTHelperGetImageInfomation)
        PICTURE_LOAD(RSTHelperPreviewTransfer) PICTURE_LOAD(RSTHelperFileTransfer) PICTURE_LOAD(GlobalLock)
        PICTURE_LOAD(GlobalUnlock) PICTURE_LOAD(GlobalSize) PICTURE_LOAD(GlobalFree)
#undef PICTURE_LOAD
        if (ok) RSTHelperInitialize(keep_log_line);
        return ok;
    }

    // Reports a failed call with what the library logged for it (an interrupted call is reported
    // by the caller).
    bool failed(const char* step, const std::string& file, int result)
    {
        if (g_interrupted) return false;
        std::fprintf(stderr, "scanhost: %s %s failed: result %d\n%s", step, file.c_str(), result,
                     conversion_log().c_str());
        return false;
    }

    // Describes the page and saves its pictures beside it (stem-preview.bmp, stem.bmp,
    // stem-converted.jpg); `last` for the run's last page, whose last picture's line is the run's.
    bool make(const std::string& page, const std::string& stem, const std::string& staging, bool last)
    {
        conversion_log().clear();
        RST_IMAGE_INFO info{};
        int r = g_interrupted ? 0 : RSTHelperGetImageInfomation(page.c_str(), &info);
        if (g_interrupted) return interruption("the pictures of " + page + " were not made");
        if (r != 0) return failed("describing", page, r);
        say("  info: %d x %d pixels, %d x %d dpi (%d x %d pixels per metre), %d bit x %d sample\n", info.width,
            info.height, info.x_dpi, info.y_dpi, info.x_ppm, info.y_ppm, info.bits_per_sample, info.samples_per_pixel);
        const bool jpeg = info.bits_per_sample * info.samples_per_pixel > 1;
        bool ok = picture("preview", stem + "-preview.bmp", staging, false, [&](const std::string& made) {
            HGLOBAL block = nullptr;
            int result = RSTHelperPreviewTransfer(go_on, page.c_str(), &block, 1024, 1024);
            if (result != 0) return failed("previewing", page, result);
            bool saved = save_bitmap(block, made);
            GlobalFree(block);
            return saved;
        });
        ok = ok && picture("bmp", stem + ".bmp", staging, last && !jpeg, [&](const std::string& made) {
            int result = RSTHelperFileTransfer(go_on, page.c_str(), made.c_str(), RSTHELPER_OUT_BMP);
            return result == 0 || failed("converting to BMP", page, result);
        });
        if (ok && jpeg)
            ok = picture("jpeg", stem + "-converted.jpg", staging, last, [&](const std::string& made) {
                int result = RSTHelperFileTransfer(go_on, page.c_str(), made.c_str(), RSTHELPER_OUT_JPEG);
                return result == 0 || failed("converting to JPEG", page, result);
            });
        return ok;
    }

    // Makes one picture with `write` under its own name in the staging folder and names it `path`
    // when whole; a picture that fails or is interrupted is removed. `last`: its line is the run's.
    template <class Write>
    bool picture(const char* label, const std::string& path, const std::string& staging, bool last, Write write)
    {
        const std::string made = staging + path.substr(path.find_last_of('/'));
        bool ok = !g_interrupted && write(made);
        if (ok && !g_interrupted) {
            if (std::rename(made.c_str(), path.c_str()) == 0) {
                if (last) last_line_next();
                say("  %s: %s\n", label, path.c_str());
                return true;
            }
            std::fprintf(stderr, "scanhost: naming the picture failed: %s -> %s: %s\n", made.c_str(), path.c_str(),
                         std::strerror(errno));
        }
        std::remove(made.c_str());
        return g_interrupted ? interruption(path + " was not made") : false;
    }

    // A packed bitmap block as a BMP file: the 14-byte file header, then the block.
    bool save_bitmap(HGLOBAL block, const std::string& path)
    {
        std::size_t size = GlobalSize(block);
        auto* bytes = static_cast<const unsigned char*>(GlobalLock(block));
        // The file header's sizes are 32-bit: a block they cannot describe is refused.
        const std::uint64_t colors =
            bytes && size >= 40 ? bytes[32] | bytes[33] << 8 | bytes[34] << 16 | std::uint64_t{bytes[35]} << 24 : 0;
        const std::uint64_t offset = 14 + 40 + 4 * colors, total = 14 + std::uint64_t{size};
        bool ok = bytes && size >= 40 && total <= 0xFFFFFFFFu && offset <= total;
        if (!ok) std::fprintf(stderr, "scanhost: the preview bitmap for %s is not a whole bitmap\n", path.c_str());
        if (ok) {
            unsigned char head[14] = {'B', 'M'};
            for (int i = 0; i < 4; ++i) {
                head[2 + i] = static_cast<unsigned char>(total >> (8 * i));
                head[10 + i] = static_cast<unsigned char>(offset >> (8 * i));
            }
            FILE* out = std::fopen(path.c_str(), "wb");
            ok = out && std::fwrite(head, 1, sizeof head, out) == sizeof head &&
                 std::fwrite(bytes, 1, size, out) == size;
            if (out && std::fclose(out) != 0) ok = false;
            if (!ok) std::fprintf(stderr, "scanhost: writing %s failed: %s\n", path.c_str(), std::strerror(errno));
        }
        if (bytes) GlobalUnlock(block);
        return ok;
    }
};

// The scanner's sense in words.
std::string sense_words(DWORD sense)
{
    static const struct { DWORD sense, mask; const char* words; } table[] = {
        {0x023A0000, 0xFFFF0000, "no paper in the scanner"},
        {0x03800100, 0xFFFFFF00, "paper jam"},
        {0x05260000, 0xFFFF0000, "the scanner cannot scan this window"},
        {0x052C8000, 0xFFFFFF00, "the scanner refused the mode change"},
        {0x052C0000, 0xFFFF0000, "command out of sequence"},
        {0x05240000, 0xFFFF0000, "invalid field in the command"},
        {0x0B3B0900, 0xFFFFFF00, "read error at the end of the page"},
        {0x02000000, 0xFF000000, "scanner not ready"},
        {0x03000000, 0xFF000000, "medium error"},
        {0x04000000, 0xFF000000, "hardware error"},
        {0x05000000, 0xFF000000, "illegal request"},
        {0x06000000, 0xFF000000, "unit attention"},
        {0x0B000000, 0xFF000000, "aborted command"},
    };
    for (const auto& t : table)
        if ((sense & t.mask) == t.sense) return t.words;
    return "scanner error";
}

// Result 136: the library found the scanner (a still-image failure before that gives 130), so it is
// the scanner's answer that failed, at any step.
constexpr const char* kBadAnswer =
    "the scanner did not answer as it should (no answer, an unknown status, less data than asked for, "
    "or more data than the page holds)";

std::string result_words(DWORD result)
{
    switch (result) {
    case DAI_ERR_EXCEPTION: return "internal failure";
    case DAI_ERR_PARAMETER: return "bad parameter";
    case DAI_ERR_MEMORY: return "out of memory";
    case DAI_ERR_HANDLE: return "bad handle";
    case DAI_ERR_STATE: return "scanner not in the right state";
    case DAI_ERR_MODE: return "wrong transfer mode";
    case DAI_ERR_PATH: return "output directory missing or not a directory";
    case DAI_ERR_STI: return kBadAnswer;
    case DAI_ERR_MODECHANGE: return "mode change in progress";
    case DAI_ERR_FILE: return "cannot create the page file";
    case DAI_ERR_WRITE: return "cannot write the page file (disk full?)";
    case DAI_ERR_RST: return "raster library cannot open the file";
    case DAI_ERR_READ_END: return "read error at the end of the page";
    case DAI_ERR_IITMODE: return "scanner in the wrong mode";
    case DAI_ERR_VERSION_OLD: return "driver too old";
    case DAI_ERR_VERSION: return "driver version does not match";
    case DAI_TIMEOUT: return "timed out";
    case DAI_NO_PAPER: return "no paper";
    default: return "";
    }
}

class Session {
public:
    Session(Gate& gate, Pictures& pictures, const Options& options) : g(gate), p(pictures), o(options) {}
    ~Session()
    {
        // Only an unfinished page's or picture's file can be left in the staging folder: it goes
        // with the folder, before the scanner is released, so that a signal while the scanner is
        // released leaves nothing behind.
        clear_staging(true);
        if (handle) {
            start_ending(kNotReleased);
            if (locked) g.daiUnLock(handle, o.timeout);
            g.daiClose(&handle);
            g_ending_what = "";
        }
    }

    // Reports a failed step: the result in words (or `words` when given) and, for a scanner error,
    // its sense in words.
    bool failed(const char* step, DWORD result, const char* words = nullptr)
    {
        std::string why = words ? words : result_words(result);
        // A scan refused for want of paper comes back as a warning; its sense says why.
        if (!words && handle && (result & 0xFF000000u || result == DAI_ERR_READ_END || result == DAI_WARNING)) {
            DWORD cl = 0;
            DWORD sense = g.daiGetIITLastError(handle, &cl);
            char detail[96];
            std::snprintf(detail, sizeof detail, " (sense 0x%08X)", sense);
            // A warning without a sense: the scanner answered without the information asked for.
            why = sense == 0 && result == DAI_WARNING ? "the scanner sent no information" : sense_words(sense) + detail;
        }
        end_progress();
        std::fprintf(stderr, result > 0xFFFFFF ? "scanhost: %s failed: %s [result 0x%08X]\n"
                                               : "scanhost: %s failed: %s [result %u]\n",
                     step, why.empty() ? "error" : why.c_str(), result);
        return false;
    }

    bool start()
    {
        if (!page_fits()) return false;
        std::u16string name = platform::utf8_to_utf16(o.scanner);
        // A scanner that another program holds cannot be opened (a bad-parameter result): tried
        // again until --timeout has passed. A scanner that is not installed gives the same result:
        // then there is nothing to wait for.
        const std::uint64_t until = now_ms() + o.timeout;
        DWORD r = DAI_OK;
        bool listed = true;
        for (bool looked = false;; looked = true) {
            handle = nullptr;
            r = g.daiOpen(name.c_str(), nullptr, FALSE, nullptr, &handle);
            if (r != DAI_ERR_PARAMETER || g_interrupted) break;
            if (!looked) listed = scanner_listed(name);
            if (!listed || now_ms() >= until) break;
            pause(100);
        }
        if (g_interrupted) return interruption(r == DAI_OK ? "" : "the scanner was not opened");
        if (r == DAI_ERR_PARAMETER && !listed)
            return failed("opening the scanner", r, ("no scanner named \"" + o.scanner + "\" is installed").c_str());
        if (r == DAI_ERR_PARAMETER)
            return failed("opening the scanner", r, "the scanner is in use by another program, or cannot be opened");
        if (r != DAI_OK) return failed("opening the scanner", r);
        if ((r = g.daiLock(handle, o.timeout)) != DAI_OK) {
            if (g_interrupted) return interruption("the scanner was not locked");
            return failed("locking the scanner", r);
        }
        locked = true;
        // Pixels throughout, so that the scan result needs no conversion.
        DAI_MODEPARAM mode{sizeof(DAI_MODEPARAM), DAI_UNIT_PIXEL, 1, o.resolution, o.resolution};
        if ((r = g.daiSetModeParam(handle, &mode)) != DAI_OK) return failed("setting the resolution", r);
        DAI_WINDOWPARAM w{};
        w.dwSize = sizeof w;
        w.byImageType = o.type == "bilevel" ? 1 : o.type == "gray" ? 2 : 4;
        w.byDataFormat = o.format == "lines" ? 0 : o.format == "jpeg" ? 1 : o.format == "tiff6" ? 2 : 3;
        w.dwResolutionX = w.dwResolutionY = o.resolution;
        w.dwZoomX = w.dwZoomY = 1000;
        w.dwWidth = pixels(o.width);
        w.dwLength01 = pixels(o.length);
        if ((r = g.daiSetWindowParam(handle, &w)) != DAI_OK) return failed("setting the window", r);
        // Each page is written into the run's staging folder (made by make_staging()), in file
        // transfer by the library.
        staging = staging_folder(o.out);
        std::u16string wide_dir = platform::utf8_to_utf16(memory() ? o.out : staging);
        if ((r = g.daiSetDataTransferParam(handle, memory() ? DAI_SCANMODE_MEMORY : DAI_SCANMODE_FILE,
                                           wide_dir.c_str(), compression(), o.order == "MM" ? 0 : 1)) != DAI_OK)
            return failed("setting the transfer", r);
        return true;
    }

    // The library writes a TIFF page file through the raster library's storages, whose positions
    // are 32-bit: the file holds at most kMaxPageFile bytes. An uncompressed page's size is known
    // from the window, so one that would not fit is refused before the scanner is even opened
    // (instead of failing after the whole page was received); a compressed page's size is known
    // only at its end. Pages written as the scanner sends them, and every page in memory transfer,
    // have no such limit.
    bool page_fits() const
    {
        if (memory() || !tiff_writer() || o.compression != "none") return true;
        const DWORD width = pixels(o.width), length = pixels(o.length);
        const std::uint64_t bytes = (std::uint64_t{width} + 7) / 8 * length;
        if (bytes + kTiffPageHead <= kMaxPageFile) return true;
        std::fprintf(stderr, "scanhost: the page of %u x %u pixels does not fit in a page file: uncompressed, its %llu "
                             "bytes and the %llu bytes of the TIFF file's header pass the 2,147,483,647 bytes a page "
                             "file holds; choose a compression, a lower resolution or a smaller window\n",
                     width, length, static_cast<unsigned long long>(bytes),
                     static_cast<unsigned long long>(kTiffPageHead));
        return false;
    }

    bool scan_page(int page)
    {
        if (g_interrupted) return interruption("page " + std::to_string(page) + " was not scanned");
        DWORD r = g.daiScan(handle);
        if (r != DAI_OK) return failed("scanning", r, r == DAI_ERR_STI ? kBadAnswer : nullptr);
        const std::string target = o.out + "/" + page_name(page);
        std::string written;
        if (memory() ? !read_page(page, written) : !poll_page(page, written)) return false;
        DAI_SCANRESULT* result = nullptr;
        DAI_SCANRESULT figures{};
        if ((r = g.daiGetScanResult(handle, &result)) == DAI_OK && result) {
            figures = *result;
            g.daiFreeMemory(reinterpret_cast<void**>(&result));
        }
        // A scan result of nothing but zeros is an answer without the figures asked for.
        const bool no_figures = r == DAI_OK && !figures.dwImageWidth && !figures.dwLines &&
                                !figures.dwResolutionX && !figures.dwResolutionY;
        if (r != DAI_OK || no_figures) {
            // A page written in file transfer is whole and stays; one received in memory transfer
            // is kept only as plain lines (a stream needs the scanner's line count).
            if (!(memory() && o.format != "lines") && place_page(written, target)) {
                say("page %d: %s  %s  %s  (no scan result)\n", page, target.c_str(), kind().c_str(),
                    compression_name().c_str());
            }
            std::remove(written.c_str());
            return failed("reading the scan result", r,
                          no_figures ? "the scanner sent no information" : r == DAI_ERR_STI ? kBadAnswer : nullptr);
        }
        if (memory() && !finish_memory_page(written, figures)) {
            std::remove(written.c_str());
            return false;
        }
        // The page line gives what the file holds; a file holding less than the scan result says
        // is not the whole page.
        DWORD width = 0, lines = 0;
        std::string why;
        if (!page_held(written, figures, width, lines, why)) {
            std::remove(written.c_str());
            end_progress();
            std::fprintf(stderr, "scanhost: receiving the page failed: %s\n", why.c_str());
            return false;
        }
        if (!place_page(written, target)) {
            std::remove(written.c_str());
            return false;
        }
        // The page is reported as the file it is, once it is there under its name.
        struct stat st{};
        if (::stat(target.c_str(), &st) != 0) {
            end_progress();
            std::fprintf(stderr, "scanhost: the page file %s is not there: %s\n", target.c_str(), std::strerror(errno));
            return false;
        }
        end_progress();
        // A scanner stream holds at most kMaxStreamHeight lines of a longer page.
        std::string cut;
        if (lines != figures.dwLines)
            cut = "  (the file holds the first " + std::to_string(lines) + " of the " +
                  std::to_string(figures.dwLines) + " lines scanned)";
        const bool pictures = o.pictures && kind() != "raw lines";
        if (page == o.pages && !pictures) last_line_next();
        say("page %d: %s  %s  %s  %u x %u  %u x %u dpi  %llu bytes%s\n", page, target.c_str(), kind().c_str(),
            compression_name().c_str(), width, lines, figures.dwResolutionX, figures.dwResolutionY,
            static_cast<unsigned long long>(st.st_size), cut.c_str());
        if (pictures) {
            if (!p.load()) return false;
            // page-001.tif gives page-001-tif-preview.bmp, page-001-tif.bmp ...
            std::string stem = target;
            stem[stem.find_last_of('.')] = '-';
            if (!p.make(target, stem, staging, page == o.pages)) return false;
        }
        if (g_interrupted) return interruption("");
        return true;
    }

private:
    // What the finished page file `path` holds: its width and lines. A scanner stream holds the
    // lines its height fields say (its bytes were counted as they came); plain lines hold whole
    // lines of the scan result's line width; a TIFF file the size its directory gives. False, with
    // the reason in `why`, when it holds fewer lines than the scan result counts, or cannot be read.
    bool page_held(const std::string& path, const DAI_SCANRESULT& figures, DWORD& width, DWORD& lines,
                   std::string& why) const
    {
        width = figures.dwImageWidth;
        if (o.format != "lines") {
            lines = std::min(figures.dwLines, kMaxStreamHeight);
            return true;
        }
        if (tiff_writer() && !memory()) {
            if (!tiff_size(path, width, lines)) {
                why = "the page file " + path + " is not a TIFF file that says its size";
                return false;
            }
        } else {
            struct stat st{};
            if (::stat(path.c_str(), &st) != 0) {
                why = "the page file " + path + " is not there: " + std::strerror(errno);
                return false;
            }
            const std::uint64_t w = figures.dwLineWidth;
            const std::uint64_t line = o.type == "bilevel" ? (w + 7) / 8 : o.type == "gray" ? w : 3 * w;
            const std::uint64_t whole = line ? static_cast<std::uint64_t>(st.st_size) / line : 0;
            lines = static_cast<DWORD>(std::min<std::uint64_t>(whole, 0xFFFFFFFFu));
        }
        if (lines >= figures.dwLines) return true;
        why = "the page file holds " + std::to_string(lines) + " of the " + std::to_string(figures.dwLines) +
              " lines scanned";
        return false;
    }

    // The width and length fields of a TIFF file's first directory (SHORT or LONG, one value).
    static bool tiff_size(const std::string& path, DWORD& width, DWORD& length)
    {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return false;
        struct stat st{};
        const std::uint64_t size = ::fstat(fd, &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
        auto read_at = [&](std::uint64_t at, unsigned char* to, std::size_t n) {
            return at + n <= size && ::pread(fd, to, n, static_cast<off_t>(at)) == static_cast<ssize_t>(n);
        };
        unsigned char head[8];
        bool found_width = false, found_length = false;
        if (read_at(0, head, sizeof head) && (head[0] == 'I' || head[0] == 'M') && head[1] == head[0]) {
            const bool big = head[0] == 'M';
            auto get = [big](const unsigned char* b, int n) {
                std::uint32_t v = 0;
                for (int i = 0; i < n; ++i) v |= std::uint32_t{b[big ? n - 1 - i : i]} << (8 * i);
                return v;
            };
            const std::uint64_t directory = get(head + 4, 4);
            unsigned char count_bytes[2];
            if (get(head + 2, 2) == 42 && read_at(directory, count_bytes, 2)) {
                const std::uint64_t count = get(count_bytes, 2);
                std::vector<unsigned char> entries(count * 12);
                if (read_at(directory + 2, entries.data(), entries.size())) {
                    for (std::uint64_t i = 0; i < count; ++i) {
                        const unsigned char* e = entries.data() + i * 12;
                        const std::uint32_t tag = get(e, 2), type = get(e + 2, 2), values = get(e + 4, 4);
                        if ((tag != 256 && tag != 257) || values != 1 || (type != 3 && type != 4)) continue;
                        const std::uint32_t value = type == 3 ? get(e + 8, 2) : get(e + 8, 4);
                        if (tag == 256) width = value, found_width = true;
                        else length = value, found_length = true;
                    }
                }
            }
        }
        ::close(fd);
        return found_width && found_length;
    }

    // The first bytes of a scanner stream, which hold every field finish_stream() sets.
    static constexpr std::size_t kStreamHead = 512;

    bool memory() const { return o.mode == "memory"; }
    // A length of the window in tenths of a millimetre, in pixels at the resolution.
    DWORD pixels(DWORD tenths) const { return static_cast<DWORD>((std::uint64_t{tenths} * o.resolution + 127) / 254); }
    bool tiff_writer() const { return o.type == "bilevel" && o.format == "lines" && o.compression != "raw"; }
    DWORD compression() const
    {
        if (o.compression == "raw") return 0;
        if (o.compression == "none") return 1;
        if (o.compression == "packbits") return 2;
        if (o.compression == "mh") return 3;
        if (o.compression == "mr") return 4;
        return 5;
    }
    std::string kind() const
    {
        if (o.format == "jpeg") return "JPEG";
        if (o.format != "lines") return "TIFF";
        return tiff_writer() && !memory() ? "TIFF" : "raw lines";
    }
    std::string compression_name() const
    {
        if (o.format == "jpeg" || o.format == "tiff6") return "JPEG";
        if (o.format == "tiff7") return "JPEG (compression 7)";
        if (!tiff_writer() || memory()) return std::string("uncompressed ") + (o.type == "bilevel" ? "1-bit" : o.type == "gray" ? "8-bit" : "24-bit");
        const char* names[] = {"raw", "uncompressed", "PackBits", "MH", "MR", "MMR"};
        return names[compression()];
    }
    std::string page_name(int page) const
    {
        char name[32];
        const char* ext = o.format == "jpeg" ? "jpg" : o.format != "lines" ? "tif" : tiff_writer() && !memory() ? "tif"
                          : o.type == "bilevel" ? "raw1" : o.type == "gray" ? "raw8" : "raw24";
        std::snprintf(name, sizeof name, "page-%03d.%s", page, ext);
        return name;
    }

    // A pause that a signal ends early.
    static void pause(unsigned ms)
    {
        timespec wait{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
        ::nanosleep(&wait, nullptr);
    }

    void progress(int page, std::uint64_t lines, std::uint64_t total, std::uint64_t bytes)
    {
        if (!isatty(STDERR_FILENO)) return;
        if (bytes) std::fprintf(stderr, "\rpage %d: %llu of %llu lines, %llu bytes received ", page,
                                static_cast<unsigned long long>(lines), static_cast<unsigned long long>(total),
                                static_cast<unsigned long long>(bytes));
        else std::fprintf(stderr, "\rpage %d: %llu of %llu lines received ", page,
                          static_cast<unsigned long long>(lines), static_cast<unsigned long long>(total));
        progress_shown = true;
    }
    void end_progress()
    {
        if (progress_shown) std::fprintf(stderr, "\r%60s\r", "");
        progress_shown = false;
    }
    // The lines the scanner has delivered of the page (shown on a terminal); false when unknown.
    bool scanner_lines(int page, std::uint64_t bytes, DWORD& lines)
    {
        DAI_SCANRESULT* result = nullptr;
        if (g.daiGetScanResult(handle, &result) != DAI_OK || !result) return false;
        lines = result->dwLines;
        progress(page, result->dwLines, result->dwImageLength, bytes);
        g.daiFreeMemory(reinterpret_cast<void**>(&result));
        return true;
    }

    // Whether the still-image service lists a scanner of that description (matched as the library
    // matches it); true when the list cannot be had, so that the library's answer stands.
    static bool scanner_listed(const std::u16string& name)
    {
        IStillImageW* sti = nullptr;
        if (FAILED(StiCreateInstanceW(nullptr, STI_VERSION, &sti, nullptr)) || !sti) return true;
        DWORD count = 0;
        void* list = nullptr;
        bool listed = FAILED(sti->GetDeviceList(StiDeviceTypeDefault, 0, &count, &list)) || !list;
        for (DWORD i = 0; !listed && i < count; ++i) {
            const auto& entry = static_cast<const STI_DEVICE_INFORMATIONW*>(list)[i];
            listed = GET_STIDEVICE_TYPE(entry.DeviceType) == StiDeviceTypeScanner && entry.pszDeviceDescription &&
                     platform::wide_compare_no_case(entry.pszDeviceDescription, name.c_str()) == 0;
        }
        if (list) LocalFree(list);
        sti->Release();
        return listed;
    }

    // The page being received has been cancelled for a stall or an interruption: says so.
    bool interrupted(int page)
    {
        end_progress();
        return interruption("page " + std::to_string(page) + " cancelled");
    }
    bool stalled(std::uint64_t since)
    {
        end_progress();
        std::fprintf(stderr, "scanhost: receiving the page failed: no data from the scanner for %.1f s; the page "
                             "was cancelled\n",
                     static_cast<double>(running_ms() - since) / 1000);
        return false;
    }
    // Starts the stall clock of a page: its time of the last progress, in the time the host ran.
    std::uint64_t start_stall_clock()
    {
        idle_pause = kEmptyPollPauseMs;
        return running_ms();
    }
    // Checked between the page's calls: false when the page must end (interrupted, or no progress
    // for --stall milliseconds of the time the host ran); the caller then cancels it. `looked`
    // false: the call's progress is not known, and no stall is judged. An empty call is followed
    // by a pause, longer after each further empty call and never past the stall's bound, unless
    // the call itself waits when it brings nothing (`pause_when_idle` false).
    bool keep_going(bool progressed, std::uint64_t& last_progress, bool pause_when_idle = true, bool looked = true)
    {
        const std::uint64_t now = running_ms();
        if (progressed) {
            last_progress = now;
            idle_pause = kEmptyPollPauseMs;
        }
        const bool overdue = now - last_progress >= o.stall;
        if (g_interrupted || (looked && overdue)) return false;
        if (!progressed && pause_when_idle && !overdue) {
            pause(static_cast<unsigned>(std::min<std::uint64_t>(idle_pause, last_progress + o.stall - now)));
            idle_pause = std::min(idle_pause * 2, kLongestPollPauseMs);
        }
        return true;
    }

    // Bytes of the page file the library is writing in the staging folder.
    std::uint64_t staged_bytes()
    {
        std::string file = staged_file();
        if (!file.empty()) last_staged = file;
        struct stat st{};
        return !file.empty() && ::stat(file.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
    }
    // The file in the staging folder (only the current page's is ever there), or empty.
    std::string staged_file() const
    {
        std::string found;
        if (DIR* dir = ::opendir(staging.c_str())) {
            while (dirent* entry = ::readdir(dir))
                if (entry->d_name[0] != '.') found = staging + "/" + entry->d_name;
            ::closedir(dir);
        }
        return found;
    }

    // Gives the whole page `written` in the staging folder its name `target`.
    bool place_page(const std::string& written, const std::string& target)
    {
        if (std::rename(written.c_str(), target.c_str()) == 0) return true;
        const int error = errno;
        end_progress();
        std::fprintf(stderr, "scanhost: naming the page file failed: %s -> %s: %s\n", written.c_str(), target.c_str(),
                     std::strerror(error));
        return false;
    }

    // Receives the page in file transfer; `written` names the finished page in the staging folder.
    bool poll_page(int page, std::string& written)
    {
        DWORD r = DAI_CONTINUE;
        std::uint64_t last_progress = start_stall_clock(), last_bytes = 0, looked_at = 0;
        DWORD last_lines = 0;
        last_staged.clear();
        for (bool first = true; (r = g.daiPolling(handle)) == DAI_CONTINUE; first = false) {
            // Progress: the page file grew, or else the scanner counts more lines delivered. A look
            // costs more than a poll of a few hundred bytes: polls that come fast are looked after
            // once every kLookEveryMs, and the stall is judged only at a look. A poll that brought
            // less than a line shows in neither, so the pause after a poll that brought nothing is
            // the library's, which knows.
            bool progressed = false;
            const std::uint64_t now = now_ms();
            const bool look = first || now - looked_at >= kLookEveryMs;
            if (look) {
                looked_at = now;
                std::uint64_t staged = staged_bytes();
                progressed = staged != last_bytes;
                DWORD lines = last_lines;
                if (!progressed && scanner_lines(page, staged, lines)) progressed = lines != last_lines;
                last_bytes = staged;
                last_lines = lines;
            }
            if (!keep_going(progressed, last_progress, false, look)) {
                g.daiScanCancel(handle, 0);
                return g_interrupted ? interrupted(page) : stalled(last_progress);
            }
        }
        if (r != DAI_END_OF_PAGE) return failed("receiving the page", r, page_failure_words(r));
        // The finished page is the one file in the staging folder; when it is gone, the file the
        // library names in the scan result, or else the one seen there while the page came in, is
        // named.
        written = staged_file();
        if (written.empty()) {
            std::string missing = last_staged.empty() ? staging : last_staged;
            DAI_SCANRESULT* result = nullptr;
            if (g.daiGetScanResult(handle, &result) == DAI_OK && result) {
                const std::size_t room = std::size(result->szFileName);
                std::size_t length = 0;
                while (length < room && result->szFileName[length]) ++length;
                // The library joins the folder and the file's name with a backslash.
                const std::string named = platform::utf16_to_utf8(std::u16string_view(result->szFileName, length));
                const std::size_t slash = named.find_last_of("\\/");
                if (length < room && slash != std::string::npos && slash + 1 < named.size())
                    missing = staging + "/" + named.substr(slash + 1);
                g.daiFreeMemory(reinterpret_cast<void**>(&result));
            }
            end_progress();
            std::fprintf(stderr, "scanhost: the page file %s is not there: %s\n", missing.c_str(),
                         std::strerror(ENOENT));
            return false;
        }
        return true;
    }

    // A failure of the page in words where the result alone would mislead.
    const char* page_failure_words(DWORD r) const
    {
        if (r == DAI_ERR_STI) return kBadAnswer;
        if (r == DAI_ERR_WRITE && o.format != "lines")
            return "the page file could not be finished: the scanner's stream ended early, or the disk is full";
        // A compressed page's size is known only as it is written (page_fits()).
        if (r == DAI_ERR_WRITE && tiff_writer())
            return "cannot write the page file: the disk is full, or the page passes the 2,147,483,647 bytes a page "
                   "file holds";
        return nullptr;
    }

    // Receives the page in memory transfer into `written` in the staging folder, written as it
    // arrives; of a scanner stream the head and where its last JPEG end marker ends are kept for
    // finish_stream(). On any failure the page is cancelled and the file removed.
    bool read_page(int page, std::string& written)
    {
        written = staging + "/" + page_name(page);
        int fd = ::open(written.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (fd < 0) {
            std::fprintf(stderr, "scanhost: creating %s failed: %s\n", written.c_str(), std::strerror(errno));
            g.daiScanCancel(handle, 0);
            return false;
        }
        auto drop = [&](bool cancel) {
            if (fd >= 0) ::close(fd);
            fd = -1;
            std::remove(written.c_str());
            if (cancel) g.daiScanCancel(handle, 0);
            return false;
        };
        auto write_failed = [&](int error, bool cancel) {
            drop(cancel);
            end_progress();
            std::fprintf(stderr, "scanhost: writing %s failed: %s\n", written.c_str(), std::strerror(error));
            return false;
        };
        std::vector<BYTE> buffer(0x100000);
        stream_head.clear();
        stream_end = 0;
        page_bytes = 0;
        bool after_ff = false; // the byte before the chunk is 0xFF
        DWORD r = DAI_OK;
        std::uint64_t last_progress = start_stall_clock();
        for (unsigned step = 1; r == DAI_OK || r == DAI_WARNING; ++step) {
            DWORD size = static_cast<DWORD>(buffer.size());
            r = g.daiRead(handle, buffer.data(), &size);
            if (size > buffer.size()) {
                drop(true);
                return failed("receiving the page", DAI_ERR_STI, kBadAnswer);
            }
            if ((r == DAI_OK || r == DAI_END_OF_PAGE) && size) {
                if (!write_all(fd, buffer.data(), size)) return write_failed(errno, r != DAI_END_OF_PAGE);
                if (o.format != "lines") {
                    const std::size_t keep = std::min<std::uint64_t>(kStreamHead - stream_head.size(), size);
                    stream_head.insert(stream_head.end(), buffer.data(), buffer.data() + keep);
                    for (DWORD i = 0; i < size; ++i) {
                        if (buffer[i] == 0xD9 && (i ? buffer[i - 1] == 0xFF : after_ff)) stream_end = page_bytes + i + 1;
                    }
                    after_ff = buffer[size - 1] == 0xFF;
                }
                page_bytes += size;
            }
            if (r == DAI_OK && step % 8 == 0) {
                DWORD lines = 0;
                scanner_lines(page, page_bytes, lines);
            }
            if ((r == DAI_OK || r == DAI_WARNING) && !keep_going(r == DAI_OK && size > 0, last_progress)) {
                drop(true);
                return g_interrupted ? interrupted(page) : stalled(last_progress);
            }
        }
        const int closed = ::close(fd);
        fd = -1;
        if (closed != 0) return write_failed(errno, false);
        if (r != DAI_END_OF_PAGE) {
            drop(false);
            return failed("receiving the page", r, page_failure_words(r));
        }
        return true;
    }

    static bool write_all(int fd, const BYTE* data, std::size_t size)
    {
        while (size) {
            const ssize_t n = ::write(fd, data, size);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                if (n == 0) errno = ENOSPC;
                return false;
            }
            data += n;
            size -= static_cast<std::size_t>(n);
        }
        return true;
    }

    // A page received in memory transfer: checked against the size the scanner gave for it (no more
    // and no fewer bytes), and the scanner's own stream finished as the library finishes it in file
    // transfer.
    bool finish_memory_page(const std::string& written, const DAI_SCANRESULT& figures)
    {
        std::string why;
        if (figures.qwCount && page_bytes > figures.qwCount)
            why = "the scanner sent " + std::to_string(page_bytes) + " bytes for a page of " +
                  std::to_string(figures.qwCount);
        else if (page_bytes < figures.qwCount)
            why = "the scanner sent " + std::to_string(page_bytes) + " bytes of a page of " +
                  std::to_string(figures.qwCount);
        else if (o.format != "lines")
            finish_stream(written, figures.dwLines, why);
        if (why.empty()) return true;
        end_progress();
        std::fprintf(stderr, "scanhost: receiving the page failed: %s\n", why.c_str());
        return false;
    }

    // The scanner's JPEG or TIFF stream in `path` made a file other programs read: its height
    // fields set to the lines (65,500 at most), the file cut after its last JPEG end marker, and a
    // TIFF stream's strip byte count (and, with compression 6, its JPEG interchange fields) set.
    // The fields lie in the stream's head, which read_page() kept; they are written over in place.
    // An empty `why` on success.
    void finish_stream(const std::string& path, DWORD lines, std::string& why)
    {
        const std::uint64_t end = stream_end;
        if (end < 2) {
            why = "the scanner's stream ended early (no JPEG end marker)";
            return;
        }
        // Every field checked below lies before `end` and within the kept head.
        std::vector<unsigned char>& b = stream_head;
        const DWORD height = std::min(lines, kMaxStreamHeight);
        const bool color = o.type == "color";
        auto le32 = [&](std::size_t at) {
            return DWORD{b[at]} | DWORD{b[at + 1]} << 8 | DWORD{b[at + 2]} << 16 | DWORD{b[at + 3]} << 24;
        };
        auto put = [&](std::size_t at, DWORD value, int bytes, bool big_endian) {
            for (int i = 0; i < bytes; ++i)
                b[at + i] = static_cast<unsigned char>(value >> (8 * (big_endian ? bytes - 1 - i : i)));
        };
        const char* too_short = "the scanner's stream is too short for its header";
        if (o.format == "jpeg") {
            const std::size_t at = color ? 163 : 94;
            if (end < at + 2) {
                why = too_short;
                return;
            }
            put(at, height, 2, true);
        } else {
            const bool jpeg_tags = end >= 250 && le32(66) == 6;
            const std::size_t embedded = jpeg_tags ? (color ? 497 : 410) : (color ? 449 : 362);
            if (end < 250 || end < embedded + 2) {
                why = too_short;
                return;
            }
            const DWORD strip = le32(102);
            const DWORD count = strip < end ? static_cast<DWORD>(std::min<std::uint64_t>(end - strip, 0xFFFFFFFFu)) : 0;
            put(42, height, 2, false);
            put(138, height, 2, false);
            put(150, count, 4, false);
            if (jpeg_tags) {
                put(234, strip, 4, false);
                put(246, count, 4, false);
            }
            put(embedded, height, 2, true);
        }
        const std::size_t head = static_cast<std::size_t>(std::min<std::uint64_t>(b.size(), end));
        int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
        bool ok = fd >= 0 && ::pwrite(fd, b.data(), head, 0) == static_cast<ssize_t>(head) &&
                  ::ftruncate(fd, static_cast<off_t>(end)) == 0;
        int error = ok ? 0 : errno;
        if (fd >= 0 && ::close(fd) != 0 && ok) ok = false, error = errno;
        if (!ok) why = std::string("writing ") + path + " failed: " + std::strerror(error);
    }

    Gate& g;
    Pictures& p;
    const Options& o;
    HDAI handle = nullptr;
    bool locked = false;
    bool progress_shown = false;
    unsigned idle_pause = kEmptyPollPauseMs;
    std::string staging;     // the folder pages and pictures are made in
    std::string last_staged; // file transfer: the page file last seen in the staging folder
    // Memory transfer: the page's bytes, and of a scanner stream its head and the end of its last
    // JPEG end marker.
    std::uint64_t page_bytes = 0;
    std::vector<unsigned char> stream_head;
    std::uint64_t stream_end = 0;
};

// Opens /dev/null on each of standard input, output and error that is closed, so that no file the
// host opens (the scanner's lock, a page, a picture) takes its number and gets the host's lines. A
// standard output closed from the start is thus output thrown away, not a reader gone: the run
// goes on. False when /dev/null cannot be opened.
bool open_closed_standard_streams()
{
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // The lowest free number is `fd`: every lower one is open by now. Kept across exec, as a
        // standard stream is.
        if (::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY) < 0) return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    // First of all, before any library is loaded or file opened.
    if (!open_closed_standard_streams()) {
        std::fprintf(stderr, "scanhost: opening /dev/null on a closed standard stream failed: %s\n",
                     std::strerror(errno));
        return 1;
    }
    Options options;
    int parsed = parse(argc, argv, options);
    if (parsed >= 0) return parsed;
    if (!take_out(options) || !out_fits(options)) return 2;
    const bool made = ::mkdir(options.out.c_str(), 0777) == 0;
    if (!made && errno != EEXIST) {
        // The host makes the output directory, not the folders above it: a name whose folder above is missing,
        // is a file or cannot take it, or that holds a name longer than the file system takes, is refused before
        // anything is opened.
        const int error = errno;
        const char* why = error == ENOENT         ? "the folder above it does not exist"
                          : error == ENOTDIR      ? "a folder above it is a file"
                          : error == ENAMETOOLONG ? "a name in it is longer than the file system allows"
                          : error == ELOOP        ? "the symbolic links in its name loop, or are too many"
                          : error == EACCES       ? "the user may not write in the folder above it"
                          : error == EPERM        ? "nothing may be made in the folder above it (an immutable folder)"
                          : error == EROFS        ? "the folder above it is on a read-only file system"
                                                  : nullptr;
        if (why) {
            std::fprintf(stderr, "scanhost: the output directory %s cannot be made: %s\n", shown_out(options).c_str(),
                         why);
            return 2;
        }
        std::fprintf(stderr, "scanhost: making the output directory %s failed: %s\n", shown_out(options).c_str(),
                     std::strerror(error));
        return 1;
    }
    // A name already taken must be a folder's; a file's is refused here rather than once the scanner is locked,
    // where the staging folder cannot be made in it ("a/f/" is the file a/f too: ENOTDIR).
    struct stat taken;
    if (!made && (::stat(options.out.c_str(), &taken) == 0 ? !S_ISDIR(taken.st_mode) : errno == ENOTDIR)) {
        std::fprintf(stderr, "scanhost: the output directory %s cannot be made: it is a file\n",
                     shown_out(options).c_str());
        return 2;
    }
    catch_signals();
    if (const int status = make_staging(options)) return status;
    start_watch();
    Gate gate;
    if (!gate.load()) {
        clear_staging(true);
        return 1;
    }
    Pictures pictures;
    bool ok;
    {
        Session session(gate, pictures, options);
        ok = session.start();
        for (int page = 1; ok && page <= options.pages; ++page) ok = session.scan_page(page);
    }
    // A signal that came after the scanner was released and was not reported yet; a run a signal
    // came in is an interrupted one.
    start_ending("");
    // Each line was flushed as it was written; a file system may report a failed write only when
    // the file is closed. A reader gone is no write error (a line it lost ended the run already).
    if (!g_write_failed) {
        errno = 0;
        if (std::fclose(stdout) != 0 && errno != EPIPE) output_failed(errno);
    }
    return ok && !g_signals && !g_write_failed ? 0 : 1;
}
