// Peak resident memory of one path, measured in a fresh process of the benchmark program: the program runs
// itself with arguments that make it take the one path and print the growth of its resident high-water
// mark, so that memory freed earlier in the run does not hide what the path needs.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace bench {

// A field of /proc/self/status in KiB, -1 when missing.
inline long status_kib(const char* field)
{
    std::FILE* f = std::fopen("/proc/self/status", "r");
    if (!f)
        return -1;
    char line[256];
    long value = -1;
    const std::size_t n = std::strlen(field);
    while (std::fgets(line, sizeof line, f))
        if (std::strncmp(line, field, n) == 0)
            value = std::strtol(line + n, nullptr, 10);
    std::fclose(f);
    return value;
}

// The growth of this process's resident high-water mark over path(), in MiB (-1 when path() fails).
template <class Path>
double own_peak_growth_mib(Path path)
{
    if (std::FILE* reset = std::fopen("/proc/self/clear_refs", "w")) {
        std::fputs("5", reset); // the high-water mark starts again at the current resident set
        std::fclose(reset);
    }
    const long before = status_kib("VmRSS:");
    return path() ? double(status_kib("VmHWM:") - before) / 1024.0 : -1;
}

// Runs `'self' arguments` and reads the number it prints (-1 when it prints none).
inline double peak_growth_in_child(const std::string& self, const std::string& arguments)
{
    const std::string command = "'" + self + "' " + arguments;
    std::FILE* child = popen(command.c_str(), "r");
    if (!child)
        return -1;
    double mib = -1;
    if (std::fscanf(child, "%lf", &mib) != 1)
        mib = -1;
    pclose(child);
    return mib;
}

} // namespace bench
