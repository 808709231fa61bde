// The request record and the error cases the filing workflow relies on.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "media_compression/pdf_compression_processor_error.hpp"
#include "media_compression/pdf_compression_settings.hpp"

using namespace media_compression;

// The tests build each processor error through its named factory and check that case, code, domain
// and text agree, then check the equality of the settings record. The error rows pair a factory
// call with the case and sentence it must give. Some factories carry a payload that becomes part
// of the sentence or, for processFailed, the whole of it.
TEST(PDFCompressionProcessorError, EveryCaseHasItsCodeAndFixedText) {
    using Case = PDFCompressionProcessorError::Case;
    struct Row {
        PDFCompressionProcessorError error;
        Case errorCase;
        std::string description;
    };
    const std::vector<Row> rows = {
        {PDFCompressionProcessorError::missingTool("ghostscript"), Case::missingTool,
         "ghostscript is required for this PDF compression profile."},
        {PDFCompressionProcessorError::processFailed("mutool: bad xref"), Case::processFailed, "mutool: bad xref"},
        {PDFCompressionProcessorError::processTimedOut("mupdf"), Case::processTimedOut,
         "mupdf timed out while compressing the PDF."},
        {PDFCompressionProcessorError::failedToReadPDF(), Case::failedToReadPDF, "PDF could not be read."},
        {PDFCompressionProcessorError::failedToCreateOutput(), Case::failedToCreateOutput,
         "Compressed PDF could not be created."},
        {PDFCompressionProcessorError::noSuccessfulCandidates(), Case::noSuccessfulCandidates,
         "No PDF compression candidate completed successfully."},
        {PDFCompressionProcessorError::insufficientTemporaryCapacity(), Case::insufficientTemporaryCapacity,
         "There is not enough temporary disk space to validate PDF compression safely."},
        {PDFCompressionProcessorError::temporaryWorkspaceUnavailable(), Case::temporaryWorkspaceUnavailable,
         "The temporary PDF workspace could not be validated safely."},
    };
    // Duplicate codes would collapse in the set and leave fewer than the eight expected numbers.
    std::set<int> codes;
    for (const auto& [error, errorCase, description] : rows) {
        EXPECT_EQ(error.errorCase(), errorCase);
        EXPECT_EQ(error.description(), description);
        EXPECT_EQ(error.errorDescription(), description);
        EXPECT_EQ(error.domain(), kPDFCompressionProcessorErrorDomain);
        // The code is the enumerator's own value, so reordering the cases changes the codes and
        // fails the set comparison below.
        EXPECT_EQ(error.code(), static_cast<int>(errorCase));
        codes.insert(error.code());
    }
    EXPECT_EQ(codes, (std::set<int>{0, 1, 2, 3, 4, 5, 6, 7}));
    // text() gives the bare payload, "mupdf", and not the sentence built around it. Factories
    // without a payload leave it empty.
    EXPECT_EQ(PDFCompressionProcessorError::missingTool("mupdf").text(), "mupdf");
    EXPECT_TRUE(PDFCompressionProcessorError::failedToReadPDF().text().empty());
}

// An empty payload is not replaced by a placeholder: the sentence keeps its leading space, and
// processFailed gives an empty description.
TEST(PDFCompressionProcessorError, AnEmptyPayloadLeavesTheBareSuffix) {
    struct Row {
        PDFCompressionProcessorError error;
        std::string description;
    };
    const std::vector<Row> rows = {
        {PDFCompressionProcessorError::missingTool(""), " is required for this PDF compression profile."},
        {PDFCompressionProcessorError::processTimedOut(""), " timed out while compressing the PDF."},
        {PDFCompressionProcessorError::processFailed(""), ""},
    };
    for (const auto& [error, description] : rows) {
        EXPECT_EQ(error.errorDescription(), description);
        // what() returns a C string, so the contents are compared and not the pointers.
        EXPECT_STREQ(error.what(), description.c_str());
    }
}

// Each unequal value differs from the baseline in exactly one field, so a field left out of the
// comparison fails its own line.
TEST(PDFCompressionSettings, EveryFieldTakesPartInEquality) {
    const PDFCompressionSettings filing{PDFCompressionMode::automatic, true, "_compressed"};
    EXPECT_EQ(filing, (PDFCompressionSettings{PDFCompressionMode::automatic, true, "_compressed"}));
    EXPECT_NE(filing, (PDFCompressionSettings{PDFCompressionMode::extreme, true, "_compressed"}));
    EXPECT_NE(filing, (PDFCompressionSettings{PDFCompressionMode::automatic, false, "_compressed"}));
    EXPECT_NE(filing, (PDFCompressionSettings{PDFCompressionMode::automatic, true, "_klein"}));
}
