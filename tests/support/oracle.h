// Helpers for tests that check our output against independent tools: a temporary folder that removes itself,
// whole-file reads and writes, and running a tool with its output captured.
//
//   SCAN_REQUIRE_TOOL("tiffcp");                 // skips the test when the tool is not installed (fails it
//                                                // under SCAN_REQUIRE_TOOLS, see oracle_available)
//   TempDir dir;
//   write_file(dir.path("a.pbm"), bytes);
//   ToolResult r = run_tool({"tiffcp", "-c", "none", dir.path("a.pbm"), dir.path("a.tif")});
//   ASSERT_EQ(r.exit_code, 0) << r.err;
#pragma once

#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace scan_test {

// A fresh folder under $TMPDIR (or /tmp), removed with everything in it on destruction.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    // path()/name
    std::string path(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

std::vector<unsigned char> read_file(const std::string& path);
void write_file(const std::string& path, const std::vector<unsigned char>& bytes);
void write_file(const std::string& path, const std::string& bytes);

// True when name is an executable found on PATH.
bool tool_available(const std::string& name);

// For a test whose oracle is the tool: true when it is installed. When it is not and the environment sets
// SCAN_REQUIRE_TOOLS to anything but 0 (tools/test.sh does, as it installs every tool), the test is failed
// as well, so that a missing install step cannot pass as a skipped check. Inline, as programs that link
// these helpers without GoogleTest (the benchmarks) never call it.
inline bool oracle_available(const std::string& name)
{
    if (tool_available(name))
        return true;
    const char* required = std::getenv("SCAN_REQUIRE_TOOLS");
    if (required && *required && std::string(required) != "0")
        ADD_FAILURE() << name << " is not installed, and SCAN_REQUIRE_TOOLS asks for every oracle tool";
    return false;
}

struct ToolResult {
    int exit_code = -1; // the exit status, or -1 when the tool could not be run or was killed by a signal
    std::string out;    // standard output
    std::string err;    // standard error
};

// Runs argv[0] (looked up on PATH) with standard input from /dev/null and waits for it.
ToolResult run_tool(const std::vector<std::string>& argv);

} // namespace scan_test

#define SCAN_REQUIRE_TOOL(name)                                                                                \
    do {                                                                                                       \
        if (!::scan_test::oracle_available(name))                                                              \
            GTEST_SKIP() << (name) << " is not installed";                                                     \
    } while (0)
