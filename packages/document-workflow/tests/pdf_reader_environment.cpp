// Every test of this program reads through the helper this build made.
#include <gtest/gtest.h>

#include "document_workflow/pdf_reader_process.hpp"

namespace {

class ReaderHelperOfThisBuild : public ::testing::Environment {
public:
    void SetUp() override {
        document_workflow::PDFReaderSetup setup;
        setup.program = PDF_READER_PATH;
        document_workflow::PDFReaderProcesses::configure(setup);
    }
};

[[maybe_unused]] ::testing::Environment* const registered =
    ::testing::AddGlobalTestEnvironment(new ReaderHelperOfThisBuild);

}  // namespace
