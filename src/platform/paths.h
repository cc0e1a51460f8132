// Windows-form paths on Linux. Paths keep the caller's form (backslashes, a drive letter) until a
// file is opened; then map_path turns them into Linux paths:
//   - a drive path "X:\rest" becomes "<drive X directory>/rest";
//   - the drive X directory is the value of the environment variable SCAN_DRIVE_X (X upper case);
//     without it, drive C is /var/tmp and any other drive X is /var/tmp/scan-drive-x;
//   - every backslash becomes a slash; other paths stay as they are.
#pragma once

#include <string>
#include <string_view>

namespace platform {

constexpr std::size_t MAX_PATH = 260;

std::string map_path(std::string_view path);
// The same into the caller's buffer of `size` bytes, terminated, without allocating, so that cleanup paths
// can map a name while memory runs out. False (the buffer then holds an empty string when size > 0) when
// the mapped path and its terminator do not fit.
bool map_path(std::string_view path, char* out, std::size_t size) noexcept;

// Joins a directory and a file name with one backslash, as the platform's path-combining function
// does (no separator is added after a trailing slash or backslash; an empty directory gives the
// name alone). False when the result would not fit MAX_PATH characters with its terminator.
bool path_combine(std::string_view directory, std::string_view name, std::string& out);
bool path_combine(std::u16string_view directory, std::u16string_view name, std::u16string& out);

} // namespace platform
