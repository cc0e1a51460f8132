// scanhost: scans pages from the scanner through libscangate.so into files.
//
// It loads the device-access library beside itself (or from the library path), opens the scanner,
// locks it, sets resolution, window, image type and transfer from its options, scans the pages in
// file or memory transfer and leaves each page in the output directory, printing one line per page.
// Then, for every page stored as a TIFF or JPEG file, it loads the image-conversion library
// (librastgate.so) beside itself, prints the page's description and saves a preview bitmap, the page as
// a BMP file and, for gray and colour pages, as a JPEG file, one line per picture.
// Exit status: 0 all pages written, 1 a step failed, 2 a wrong command line.
#include "rastgate.h"
#include "scangate.h"

#include <cstdarg>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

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
    std::string out = "scans";
    std::string scanner = "TESSIVAR AIO";
    DWORD timeout = 10000;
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
                 "                      or raw (the scanner's bytes) (default mmr)\n"
                 "  --order O           TIFF byte order, II or MM (default II)\n"
                 "  --resolution DPI    pixels per inch, both directions (default 300)\n"
                 "  --size S            a4, a3, a2, a1 or a0 (default a4)\n"
                 "  --width MM --length MM  the window in millimetres instead of --size\n"
                 "  --out DIR           output directory, made when missing (default scans)\n"
                 "  --scanner NAME      the scanner's description (default \"TESSIVAR AIO\")\n"
                 "  --timeout MS        time allowed to lock the scanner (default 10000)\n"
                 "  --pictures P        yes: after each TIFF or JPEG page, print its description and save\n"
                 "                      page-NNN-EXT-preview.bmp (1024 x 1024 box), page-NNN-EXT.bmp\n"
                 "                      and, for gray and colour pages, page-NNN-EXT-converted.jpg;\n"
                 "                      no: only scan (default yes)\n"
                 "  --help              this text\n");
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
            usage(stdout);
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
        else if (a == "--out") o.out = v;
        else if (a == "--scanner") o.scanner = v;
        else if (a == "--timeout") ok = number(v, o.timeout, 0, 600000);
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

void keep_log_line(const char* format, ...)
{
    char line[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    conversion_log() += line;
}

int go_on(int) { return 0; }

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

    // Reports a failed call with what the library logged for it.
    bool failed(const char* step, const std::string& file, int result)
    {
        std::fprintf(stderr, "scanhost: %s %s failed: result %d\n%s", step, file.c_str(), result,
                     conversion_log().c_str());
        return false;
    }

    // Describes the page and saves its pictures beside it (stem-preview.bmp, stem.bmp, stem-converted.jpg).
    bool make(const std::string& page, const std::string& stem)
    {
        conversion_log().clear();
        RST_IMAGE_INFO info{};
        int r = RSTHelperGetImageInfomation(page.c_str(), &info);
        if (r != 0) return failed("describing", page, r);
        std::printf("  info: %d x %d pixels, %d x %d dpi (%d x %d pixels per metre), %d bit x %d sample\n",
                    info.width, info.height, info.x_dpi, info.y_dpi, info.x_ppm, info.y_ppm, info.bits_per_sample,
                    info.samples_per_pixel);
        std::string preview = stem + "-preview.bmp";
        HGLOBAL block = nullptr;
        if ((r = RSTHelperPreviewTransfer(go_on, page.c_str(), &block, 1024, 1024)) != 0)
            return failed("previewing", page, r);
        bool saved = save_bitmap(block, preview);
        GlobalFree(block);
        if (!saved) return false;
        std::printf("  preview: %s\n", preview.c_str());
        std::string bmp = stem + ".bmp";
        if ((r = RSTHelperFileTransfer(go_on, page.c_str(), bmp.c_str(), RSTHELPER_OUT_BMP)) != 0)
            return failed("converting to BMP", page, r);
        std::printf("  bmp: %s\n", bmp.c_str());
        if (info.bits_per_sample * info.samples_per_pixel > 1) {
            std::string jpeg = stem + "-converted.jpg";
            if ((r = RSTHelperFileTransfer(go_on, page.c_str(), jpeg.c_str(), RSTHELPER_OUT_JPEG)) != 0)
                return failed("converting to JPEG", page, r);
            std::printf("  jpeg: %s\n", jpeg.c_str());
        }
        std::fflush(stdout);
        return true;
    }

    // A packed bitmap block as a BMP file: the 14-byte file header, then the block.
    bool save_bitmap(HGLOBAL block, const std::string& path)
    {
        std::size_t size = GlobalSize(block);
        auto* bytes = static_cast<const unsigned char*>(GlobalLock(block));
        bool ok = bytes && size >= 40;
        if (ok) {
            std::uint32_t colors = bytes[32] | bytes[33] << 8 | bytes[34] << 16 | std::uint32_t(bytes[35]) << 24;
            std::uint32_t offset = 14 + 40 + 4 * colors, total = 14 + static_cast<std::uint32_t>(size);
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

std::u16string wide(const std::string& text)
{
    std::u16string out;
    for (std::size_t i = 0; i < text.size();) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        char32_t cp = c;
        int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
        if (extra) cp = c & (0x3F >> extra);
        for (int k = 1; k <= extra && i + k < text.size(); ++k) cp = cp << 6 | (text[i + k] & 0x3F);
        i += 1 + extra;
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (cp >> 10));
            out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
        } else {
            out += static_cast<char16_t>(cp);
        }
    }
    return out;
}

std::string narrow(const char16_t* text)
{
    std::string out;
    for (; *text; ++text) {
        char32_t c = *text;
        if (c < 0x80) out += static_cast<char>(c);
        else if (c < 0x800) out += static_cast<char>(0xC0 | c >> 6), out += static_cast<char>(0x80 | (c & 0x3F));
        else out += static_cast<char>(0xE0 | c >> 12), out += static_cast<char>(0x80 | (c >> 6 & 0x3F)),
             out += static_cast<char>(0x80 | (c & 0x3F));
    }
    return out;
}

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
    case DAI_ERR_STI: return "no scanner found, or the still-image service failed";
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
        if (handle) {
            if (locked) g.daiUnLock(handle, o.timeout);
            g.daiClose(&handle);
        }
    }

    // Reports a failed step: the result in words and, for a scanner error, its sense in words.
    bool failed(const char* step, DWORD result)
    {
        std::string why = result_words(result);
        // A scan refused for want of paper comes back as a warning; its sense says why.
        if (handle && (result & 0xFF000000u || result == DAI_ERR_READ_END || result == DAI_WARNING)) {
            DWORD cl = 0;
            DWORD sense = g.daiGetIITLastError(handle, &cl);
            char detail[96];
            std::snprintf(detail, sizeof detail, " (sense 0x%08X)", sense);
            why = sense_words(sense) + detail;
        }
        if (progress_shown) std::fputc('\n', stderr);
        std::fprintf(stderr, result > 0xFFFFFF ? "scanhost: %s failed: %s [result 0x%08X]\n"
                                               : "scanhost: %s failed: %s [result %u]\n",
                     step, why.empty() ? "error" : why.c_str(), result);
        return false;
    }

    bool start()
    {
        std::u16string name = wide(o.scanner);
        DWORD r = g.daiOpen(name.c_str(), nullptr, FALSE, nullptr, &handle);
        if (r != DAI_OK) return failed("opening the scanner", r);
        if ((r = g.daiLock(handle, o.timeout)) != DAI_OK) return failed("locking the scanner", r);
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
        w.dwWidth = static_cast<DWORD>((std::uint64_t{o.width} * o.resolution + 127) / 254);
        w.dwLength01 = static_cast<DWORD>((std::uint64_t{o.length} * o.resolution + 127) / 254);
        if ((r = g.daiSetWindowParam(handle, &w)) != DAI_OK) return failed("setting the window", r);
        std::u16string dir = wide(o.out);
        if ((r = g.daiSetDataTransferParam(handle, memory() ? DAI_SCANMODE_MEMORY : DAI_SCANMODE_FILE, dir.c_str(),
                                           compression(), o.order == "MM" ? 0 : 1)) != DAI_OK)
            return failed("setting the transfer", r);
        return true;
    }

    bool scan_page(int page)
    {
        DWORD r = g.daiScan(handle);
        if (r != DAI_OK) return failed("scanning", r);
        std::string target = o.out + "/" + page_name(page);
        std::uint64_t bytes = 0;
        if (memory()) {
            if (!read_page(page, target, bytes)) return false;
        } else if (!poll_page(page, target)) {
            return false;
        }
        DAI_SCANRESULT* result = nullptr;
        if ((r = g.daiGetScanResult(handle, &result)) != DAI_OK) return failed("reading the scan result", r);
        struct stat st{};
        if (::stat(target.c_str(), &st) == 0) bytes = static_cast<std::uint64_t>(st.st_size);
        end_progress();
        std::printf("page %d: %s  %s  %s  %u x %u  %u x %u dpi  %llu bytes\n", page, target.c_str(), kind().c_str(),
                    compression_name().c_str(), result->dwImageWidth, result->dwLines, result->dwResolutionX,
                    result->dwResolutionY, static_cast<unsigned long long>(bytes));
        std::fflush(stdout);
        g.daiFreeMemory(reinterpret_cast<void**>(&result));
        if (o.pictures && kind() != "raw lines") {
            if (!p.load()) return false;
            // page-001.tif gives page-001-tif-preview.bmp, page-001-tif.bmp ...
            std::string stem = target;
            stem[stem.find_last_of('.')] = '-';
            if (!p.make(target, stem)) return false;
        }
        return true;
    }

private:
    bool memory() const { return o.mode == "memory"; }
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
    void show_result_progress(int page, std::uint64_t bytes)
    {
        if (!isatty(STDERR_FILENO)) return;
        DAI_SCANRESULT* result = nullptr;
        if (g.daiGetScanResult(handle, &result) != DAI_OK || !result) return;
        progress(page, result->dwLines, result->dwImageLength, bytes);
        g.daiFreeMemory(reinterpret_cast<void**>(&result));
    }

    bool poll_page(int page, const std::string& target)
    {
        DWORD r = DAI_CONTINUE;
        for (unsigned step = 1; r == DAI_CONTINUE; ++step) {
            r = g.daiPolling(handle);
            if (r == DAI_CONTINUE && step % 8 == 0) show_result_progress(page, 0);
        }
        if (r != DAI_END_OF_PAGE) return failed("receiving the page", r);
        DAI_SCANRESULT* result = nullptr;
        if ((r = g.daiGetScanResult(handle, &result)) != DAI_OK) return failed("reading the scan result", r);
        // The library names the file in the directory given, Windows-style: keep the last part.
        std::string name = narrow(result->szFileName);
        g.daiFreeMemory(reinterpret_cast<void**>(&result));
        std::size_t cut = name.find_last_of("\\/");
        std::string written = o.out + "/" + (cut == std::string::npos ? name : name.substr(cut + 1));
        if (std::rename(written.c_str(), target.c_str()) != 0) {
            if (progress_shown) std::fputc('\n', stderr);
            std::fprintf(stderr, "scanhost: naming the page file failed: %s -> %s: %s\n", written.c_str(),
                         target.c_str(), std::strerror(errno));
            return false;
        }
        return true;
    }

    bool read_page(int page, const std::string& target, std::uint64_t& bytes)
    {
        FILE* out = std::fopen(target.c_str(), "wb");
        if (!out) {
            std::fprintf(stderr, "scanhost: creating %s failed: %s\n", target.c_str(), std::strerror(errno));
            return false;
        }
        std::vector<BYTE> buffer(0x100000);
        DWORD r = DAI_OK;
        for (unsigned step = 1; r == DAI_OK || r == DAI_WARNING; ++step) {
            DWORD size = static_cast<DWORD>(buffer.size());
            r = g.daiRead(handle, buffer.data(), &size);
            if ((r == DAI_OK || r == DAI_END_OF_PAGE) && size &&
                std::fwrite(buffer.data(), 1, size, out) != size) {
                std::fclose(out);
                std::fprintf(stderr, "scanhost: writing %s failed: %s\n", target.c_str(), std::strerror(errno));
                g.daiScanCancel(handle, 0);
                return false;
            }
            bytes += size;
            if (r == DAI_OK && step % 8 == 0) show_result_progress(page, bytes);
        }
        if (std::fclose(out) != 0) {
            std::fprintf(stderr, "scanhost: writing %s failed: %s\n", target.c_str(), std::strerror(errno));
            return false;
        }
        if (r != DAI_END_OF_PAGE) {
            std::remove(target.c_str());
            return failed("receiving the page", r);
        }
        return true;
    }

    Gate& g;
    Pictures& p;
    const Options& o;
    HDAI handle = nullptr;
    bool locked = false;
    bool progress_shown = false;
};

} // namespace

int main(int argc, char** argv)
{
    Options options;
    int parsed = parse(argc, argv, options);
    if (parsed >= 0) return parsed;
    if (::mkdir(options.out.c_str(), 0777) != 0 && errno != EEXIST) {
        std::fprintf(stderr, "scanhost: making the output directory %s failed: %s\n", options.out.c_str(),
                     std::strerror(errno));
        return 1;
    }
    Gate gate;
    if (!gate.load()) return 1;
    Pictures pictures;
    bool ok;
    {
        Session session(gate, pictures, options);
        ok = session.start();
        for (int page = 1; ok && page <= options.pages; ++page) ok = session.scan_page(page);
    }
    return ok ? 0 : 1;
}
