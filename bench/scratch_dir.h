// A folder of a benchmark's own for the files it makes and the tools it runs on them, and the reading of
// such a file.
#pragma once

#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

namespace bench {

// Makes a new folder from a mkdtemp pattern ("/dev/shm/bench_x_XXXXXX" for tmpfs); a benchmark cannot go
// on without it, so a failure ends the program.
inline std::string make_scratch_dir(const char* pattern)
{
    std::vector<char> name(pattern, pattern + std::char_traits<char>::length(pattern) + 1);
    if (!mkdtemp(name.data())) {
        std::perror("mkdtemp");
        std::exit(1);
    }
    return name.data();
}

// Runs a shell command inside the folder; a failing command ends the program.
inline void run_in(const std::string& dir, const std::string& command)
{
    if (std::system(("cd '" + dir + "' && " + command).c_str()) != 0) {
        std::fprintf(stderr, "failed: %s\n", command.c_str());
        std::exit(1);
    }
}

// The bytes of a file (none when it cannot be read).
inline std::vector<unsigned char> file_bytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Removes the folder and everything in it.
inline void remove_scratch_dir(const std::string& dir)
{
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
}

} // namespace bench
