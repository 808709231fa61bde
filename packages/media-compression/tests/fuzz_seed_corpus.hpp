#pragma once
// Every fixture document of the structural inventory tests is also a seed of
// the structural-inventory fuzz targets. expectFuzzSeed fails when the corpus
// lacks the fixture's exact bytes under its name; run the tests once with
// VZ_WRITE_FUZZ_SEEDS=1 to write the missing or changed seeds instead.
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

namespace media_compression::testing {

// "limit: 33 nested Kids" -> "limit-33-nested-kids".
inline std::string seedName(const std::string& prefix, const std::string& what) {
    std::string name = prefix;
    bool gap = true;
    for (const char c : what) {
        if (std::isalnum(static_cast<unsigned char>(c))) {
            if (gap && !name.empty()) name += '-';
            name += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            gap = false;
        } else {
            gap = true;
        }
    }
    return name + ".pdf";
}

inline void expectFuzzSeed(const std::string& name, const std::string& bytes) {
    const std::filesystem::path path = std::filesystem::path(STRUCTURAL_INVENTORY_CORPUS) / name;
    const char* write = std::getenv("VZ_WRITE_FUZZ_SEEDS");
    if (write != nullptr && std::string(write) == "1") {
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << bytes;
    }
    std::ifstream in(path, std::ios::binary);
    const std::string stored{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    EXPECT_TRUE(stored == bytes) << "fuzz seed " << path << " is missing or differs from its fixture";
}

}  // namespace media_compression::testing
