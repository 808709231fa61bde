#pragma once
#include <QCoreApplication>

#include <memory>
#include <string>

#include "document_library/document_library_store.hpp"
#include "support/file_url.hpp"

namespace vzdev {

// The Qt event loop the application's coordinator runs on, without windows.
// QCoreApplication keeps a reference to its argument count, so both live
// here as long as it does.
class HeadlessApplication {
public:
    HeadlessApplication();

private:
    int argc_ = 1;
    char program_[6] = "vzdev";
    char* argv_[2] = {program_, nullptr};
    QCoreApplication application_;
};

// The library at DATABASE; nullptr once the failure is reported as
// "library: ...".
std::shared_ptr<document_library::DocumentLibraryStore> openLibrary(const support::FileURL& database);

// A run of the developer tool never shares the application's compression
// namespace: each gets one of its own.
std::string ownCompressionNamespace();

}  // namespace vzdev
