// A private folder per test, and the code page and character classes the native maker runs with.
#ifndef NATIVEFIXTURE_H
#define NATIVEFIXTURE_H

#include <gtest/gtest.h>
#include <locale.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "osfs_names.h"

namespace fs = std::filesystem;

class NativeTest : public ::testing::Test {
  protected:
    fs::path root;

    void SetUp() override {
        setlocale(LC_CTYPE, "C.UTF-8");
        ASSERT_TRUE(osfs::SelectNameCodePage(936));
        char pattern[] = "/tmp/nativetest-XXXXXX";
        root = mkdtemp(pattern);
    }
    void TearDown() override {
        std::error_code ec;
        for (auto& p : fs::recursive_directory_iterator(root, ec))
            if (!fs::is_symlink(p.symlink_status(ec)))
                fs::permissions(p.path(), fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(root, ec);
    }

  public:
    // A file below base (a UTF-8 relative path), with the folders it needs.
    static fs::path WriteAt(const fs::path& base, const std::string& relative,
                            const std::string& data) {
        fs::path p = base / fs::u8path(relative);
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << data;
        return p;
    }
    fs::path Write(const std::string& relative, const std::string& data) {
        return WriteAt(root, relative, data);
    }
    static std::string Read(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
};

#endif
