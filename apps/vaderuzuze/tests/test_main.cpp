// The coordinator's tests run on a real Qt event loop. Settings and data go
// to a private folder of this process, never to the user's own.
#include <QCoreApplication>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "document_workflow/pdf_reader_process.hpp"

int main(int argc, char** argv) {
    // fake-google's server: a client that goes away mid-reply must give an
    // error, not end the test run.
    std::signal(SIGPIPE, SIG_IGN);
    std::string pattern = (std::filesystem::temp_directory_path() / "vz-app-home.XXXXXX").string();
    const std::string home = ::mkdtemp(pattern.data());
    ::setenv("XDG_CONFIG_HOME", (home + "/config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home + "/data").c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // Documents are read by the helper this build made.
    document_workflow::PDFReaderSetup reader;
    reader.program = PDF_READER_PATH;
    document_workflow::PDFReaderProcesses::configure(reader);

    QCoreApplication application(argc, argv);
    QCoreApplication::setOrganizationName("Vaderuzuze");
    QCoreApplication::setApplicationName("Vaderuzuze");
    ::testing::InitGoogleTest(&argc, argv);
    int result = RUN_ALL_TESTS();

    std::error_code ignored;
    std::filesystem::remove_all(home, ignored);
    return result;
}
