#pragma once
// Stands in for the desktop in screen tests: records what a screen asked it
// to open or show, and starts nothing. It takes every request unless told
// that no program is there.
#include <vector>

#include "support/file_url.hpp"
#include "ui/widgets/desktop_services.hpp"

namespace vaderuzuze::testing {

class DesktopServicesRecorder final : public ui::DesktopServices {
public:
    bool open(const support::FileURL& file) override {
        opened.push_back(file);
        return takesRequests;
    }
    bool reveal(const support::FileURL& file) override {
        revealed.push_back(file);
        return takesRequests;
    }

    bool takesRequests = true;

    std::vector<support::FileURL> opened;
    std::vector<support::FileURL> revealed;
};

}  // namespace vaderuzuze::testing
