// A small tmpfs mounted for one test, to make a disk fill up: mounted on a fresh folder when the test runs
// with the rights to mount, unmounted (lazily) and removed on destruction.
//
//   SmallTmpfs disk(64 * 1024);
//   if (!disk.mounted()) GTEST_SKIP() << "cannot mount a tmpfs";
#pragma once

#include "support/oracle.h"

#include <string>
#include <sys/mount.h>

namespace scan_test {

class SmallTmpfs {
public:
    explicit SmallTmpfs(unsigned long bytes)
    {
        std::string options = "size=" + std::to_string(bytes);
        mounted_ = ::mount("tmpfs", dir_.path().c_str(), "tmpfs", 0, options.c_str()) == 0;
    }
    ~SmallTmpfs()
    {
        if (mounted_)
            ::umount2(dir_.path().c_str(), MNT_DETACH);
    }
    SmallTmpfs(const SmallTmpfs&) = delete;
    SmallTmpfs& operator=(const SmallTmpfs&) = delete;

    bool mounted() const { return mounted_; }
    const std::string& path() const { return dir_.path(); }
    std::string path(const std::string& name) const { return dir_.path(name); }

private:
    TempDir dir_;
    bool mounted_ = false;
};

} // namespace scan_test
