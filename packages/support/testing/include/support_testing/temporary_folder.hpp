#pragma once
// A fresh folder under the system's temporary folder, resolved once so that
// no test path runs through a link, removed with everything in it.
#include <cstdlib>
#include <filesystem>
#include <string>

namespace support::testing {

class TemporaryFolder {
public:
    TemporaryFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "vz-test.XXXXXX").string();
        char* made = ::mkdtemp(pattern.data());
        path_ = std::filesystem::canonical(made).string();
    }
    ~TemporaryFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;

    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

}  // namespace support::testing
