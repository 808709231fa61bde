// The reader helper with hostile documents and with a helper that breaks:
// every failure ends that one reading with its own error, the caller goes
// on, and the next document is read by a fresh helper. The helper built
// with test seams acts on probe lines in a document (reader_setup.hpp).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <stop_token>
#include <thread>

#include "document_workflow/pdf_reader_process.hpp"
#include "document_workflow/pdf_text_reader.hpp"
#include "document_workflow_testing/pdf_writer.hpp"
#include "document_workflow_testing/reader_setup.hpp"
#include "support/error.hpp"
#include "support_testing/files.hpp"
#include "support_testing/temporary_folder.hpp"

namespace document_workflow {
namespace {

using support::FileURL;
using testing::PDFWriter;
using testing::ScopedPDFReaderSetup;
using ::testing::HasSubstr;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

const std::string kInvoiceLine = "Rechnung Nr. 2024-0042 der Beispiel GmbH in Musterstadt, Seite eins";

PDFReaderSetup withSeams(const std::function<void(PDFReaderLimits&)>& adjust = {}) {
    PDFReaderSetup setup;
    setup.program = PDF_READER_WITH_TEST_SEAMS_PATH;
    if (adjust) adjust(setup.limits);
    return setup;
}

std::string fileOf(pid_t process, const std::string& name) {
    return support::testing::readFile("/proc/" + std::to_string(process) + "/" + name);
}

// The one-letter state of a process ('Z' for one that ended and was not
// reaped), '?' when it is gone.
char processState(pid_t process) {
    const std::string stat = fileOf(process, "stat");
    const auto name = stat.rfind(')');
    return name != std::string::npos && name + 2 < stat.size() ? stat[name + 2] : '?';
}

// Whether a helper runs (appears) or every helper has ended and been
// reaped (disappears) within the limit; the limit only ends the wait for
// one that never does, a busy machine may take long for one that does.
bool childrenWithin(bool present, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (testing::childProcesses().empty() == present && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return testing::childProcesses().empty() != present;
}

class PDFReaderProcessTest : public ::testing::Test {
protected:
    FileURL write(const std::string& name, const std::string& bytes) {
        support::testing::writeFile(folder_ / name, bytes);
        return FileURL::fromPath(folder_ / name);
    }
    FileURL invoice() { return write("invoice.pdf", PDFWriter().textLines({kInvoiceLine}).data()); }
    FileURL probe(const std::string& line) { return write("probe.pdf", PDFWriter().textLines({line}).data()); }
    // The one helper kept after a reading.
    pid_t keptHelper() const {
        const auto helpers = testing::childProcesses();
        return helpers.size() == 1 ? *helpers.begin() : -1;
    }

    support::testing::TemporaryFolder folder_;
};

// One helper reads document after document; a failure ends it, and the
// next document starts a new one.
TEST_F(PDFReaderProcessTest, OneHelperReadsARowOfDocumentsAndAFreshOneFollowsAFailure) {
    ScopedPDFReaderSetup setup(withSeams());
    const FileURL document = invoice();
    EXPECT_EQ(PDFTextReader::read(document, 0).text, kInvoiceLine + "\n");
    const pid_t first = keptHelper();
    ASSERT_GT(first, 0);
    for (int round = 0; round < 3; ++round) EXPECT_EQ(PDFTextReader::read(document, 0).text, kInvoiceLine + "\n");
    EXPECT_EQ(keptHelper(), first);

    EXPECT_THROW(PDFTextReader::read(probe(testing::kCrashProbe), 0), PDFReaderError);
    EXPECT_TRUE(testing::childProcesses().empty());
    EXPECT_EQ(PDFTextReader::read(document, 0).text, kInvoiceLine + "\n");
    EXPECT_NE(keptHelper(), first);
    EXPECT_GT(keptHelper(), 0);
}

// Each way a helper can fail has its own German description, and each
// leaves the caller able to read the next document.
TEST_F(PDFReaderProcessTest, EveryFailureIsItsOwnErrorAndTheNextDocumentIsRead) {
    // The CPU limit must be what ends these helpers: on a loaded machine a
    // CPU second can take far longer than the default wall-time slack.
    constexpr std::chrono::milliseconds kSlackBeyondAnyLoad = std::chrono::minutes(2);
    auto quickCPU = [=](PDFReaderLimits& limits) {
        limits.cpuSecondsBase = 1;
        limits.cpuSecondsPerPage = 0;
        limits.cpuSecondsCeiling = 1;
        limits.wallTimeSlack = kSlackBeyondAnyLoad;
    };
    struct Case {
        const char* label;
        PDFReaderSetup setup;
        std::string document;
        int ocrPages;
        PDFReaderError::Code expected;
        std::string description;
    };
    std::vector<Case> cases = {
        {"forms drawing forms, 22 levels", withSeams(quickCPU), testing::formFanOutPDF(22), 0,
         PDFReaderError::Code::tooComplex, "Die PDF ist zu aufwendig, um sie zu lesen."},
        {"a giant declared image on three pages, OCR budget 3",
         withSeams([=](PDFReaderLimits& limits) {
             limits.cpuSecondsBase = 1;
             limits.cpuSecondsPerPage = 1;
             limits.cpuSecondsCeiling = 2;
             limits.wallTimeSlack = kSlackBeyondAnyLoad;
         }),
         testing::giantDeclaredImagePDF(3), 3, PDFReaderError::Code::tooComplex,
         "Die PDF ist zu aufwendig, um sie zu lesen."},
        {"a crash", withSeams(), PDFWriter().textLines({testing::kCrashProbe}).data(), 0,
         PDFReaderError::Code::crashed, "Das Leseprogramm ist beim Lesen der PDF abgestürzt."},
        {"a garbled answer", withSeams(), PDFWriter().textLines({testing::kGarbageProbe}).data(), 0,
         PDFReaderError::Code::invalidAnswer, "Das Leseprogramm hat keine gültige Antwort gegeben."},
        {"an answer announced as 4 GiB", withSeams(), PDFWriter().textLines({testing::kOversizeProbe}).data(), 0,
         PDFReaderError::Code::invalidAnswer, "Das Leseprogramm hat keine gültige Antwort gegeben."},
        {"a helper that waits for ever",
         withSeams([](PDFReaderLimits& limits) {
             limits.wallTimePerCPUSecond = 0;
             limits.wallTimeSlack = std::chrono::milliseconds(1500);
         }),
         PDFWriter().textLines({testing::kHangProbe}).data(), 0, PDFReaderError::Code::tookTooLong,
         "Das Lesen der PDF hat zu lange gedauert."},
        {"a program that is not there", PDFReaderSetup{folder_ / "missing-reader", {}, true, std::chrono::seconds(60)},
         PDFWriter().textLines({kInvoiceLine}).data(), 0, PDFReaderError::Code::unavailable,
         "Das Leseprogramm für PDFs konnte nicht gestartet werden."},
    };
    if (!kSanitized) {
        // The sanitizers need more address space than any limit leaves.
        cases.push_back({"memory without end", withSeams([](PDFReaderLimits& limits) {
                             limits.addressSpaceBytes = std::uint64_t{256} << 20;
                         }),
                         PDFWriter().textLines({testing::kMemoryProbe}).data(), 0, PDFReaderError::Code::tooComplex,
                         "Die PDF ist zu aufwendig, um sie zu lesen."});
    }
    const FileURL document = invoice();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        ScopedPDFReaderSetup setup(c.setup);
        try {
            PDFTextReader::read(write("hostile.pdf", c.document), c.ocrPages);
            ADD_FAILURE() << "read";
        } catch (const PDFReaderError& error) {
            EXPECT_EQ(error.reason(), c.expected);
            EXPECT_EQ(error.description(), c.description);
        }
        EXPECT_TRUE(testing::childProcesses().empty());
        if (c.expected != PDFReaderError::Code::unavailable) {
            EXPECT_EQ(PDFTextReader::read(document, 0).text, kInvoiceLine + "\n");
        }
    }
}

// The limits are the helper's: this process keeps its own. The helper holds
// its channel and the standard descriptors only, runs under a system-call
// filter, and cannot open a socket.
TEST_F(PDFReaderProcessTest, TheHelperIsConfinedAndTheCallerIsNot) {
    rlimit spaceBefore{}, cpuBefore{};
    ::getrlimit(RLIMIT_AS, &spaceBefore);
    ::getrlimit(RLIMIT_CPU, &cpuBefore);
    ScopedPDFReaderSetup setup(withSeams([](PDFReaderLimits& limits) {
        limits.addressSpaceBytes = std::uint64_t{768} << 20;
    }));
    EXPECT_EQ(PDFTextReader::read(probe(testing::kNetworkProbe), 0).text, testing::kNetworkProbe + "\n");

    const pid_t helper = keptHelper();
    ASSERT_GT(helper, 0);
    std::vector<std::string> descriptors;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(helper) + "/fd"))
        descriptors.push_back(entry.path().filename().string());
    std::sort(descriptors.begin(), descriptors.end());
    EXPECT_EQ(descriptors, (std::vector<std::string>{"0", "1", "2", "3"}));
    const std::string status = fileOf(helper, "status");
    EXPECT_THAT(status, HasSubstr("NoNewPrivs:\t1"));
    EXPECT_THAT(status, HasSubstr("Seccomp:\t2"));
    const std::string limits = fileOf(helper, "limits");
    EXPECT_THAT(limits, ::testing::ContainsRegex("Max core file size +0 +0"));
    if (!kSanitized) {
        EXPECT_THAT(limits, ::testing::ContainsRegex("Max address space +805306368 +805306368"));
    }

    rlimit spaceAfter{}, cpuAfter{};
    ::getrlimit(RLIMIT_AS, &spaceAfter);
    ::getrlimit(RLIMIT_CPU, &cpuAfter);
    EXPECT_EQ(spaceAfter.rlim_cur, spaceBefore.rlim_cur);
    EXPECT_EQ(spaceAfter.rlim_max, spaceBefore.rlim_max);
    EXPECT_EQ(cpuAfter.rlim_cur, cpuBefore.rlim_cur);
    EXPECT_EQ(cpuAfter.rlim_max, cpuBefore.rlim_max);
}

// A stop request kills the helper at once, long before its limits would.
TEST_F(PDFReaderProcessTest, AStopRequestKillsTheHelperAtOnce) {
    ScopedPDFReaderSetup setup(withSeams([](PDFReaderLimits& limits) { limits.cpuSecondsBase = 600; }));
    const FileURL hostile = write("hostile.pdf", testing::formFanOutPDF(22));
    std::stop_source stop;
    // Stopped once the helper runs: a stop before it starts would end the
    // reading without one to kill.
    std::jthread stopper([&] {
        EXPECT_TRUE(childrenWithin(true, std::chrono::seconds(60))) << "no helper started";
        stop.request_stop();
    });
    PDFTextReader::Options options;
    options.stop = stop.get_token();
    EXPECT_THROW(PDFTextReader::read(hostile, 0, options), support::CancellationError);
    EXPECT_TRUE(testing::childProcesses().empty());
}

// A kept helper ends itself after a while without work; the next reading
// starts another.
TEST_F(PDFReaderProcessTest, AKeptHelperEndsWhenIdleAndIsReplaced) {
    PDFReaderSetup quickToLeave = withSeams();
    quickToLeave.idleExit = std::chrono::seconds(1);
    ScopedPDFReaderSetup setup(quickToLeave);
    const FileURL document = invoice();
    EXPECT_EQ(PDFTextReader::read(document, 0).text, kInvoiceLine + "\n");
    const pid_t first = keptHelper();
    ASSERT_GT(first, 0);
    // It ends by itself after a second without work; the wait for that ends
    // well before the default minute would.
    EXPECT_TRUE(childrenWithin(false, std::chrono::seconds(30))) << "the idle helper did not end";
    EXPECT_EQ(PDFTextReader::read(document, 0).text, kInvoiceLine + "\n");
    EXPECT_NE(keptHelper(), first);
    EXPECT_GT(keptHelper(), 0);
}

// A kept helper that ends, by itself when idle or killed from outside, is
// reaped as it ends: no zombie of it waits for the next reading.
TEST_F(PDFReaderProcessTest, AKeptHelperThatEndsIsReapedAtOnce) {
    struct Ending {
        const char* name;
        std::chrono::seconds idleExit;
        bool killed;
    };
    for (const Ending& ending : {Ending{"idle", std::chrono::seconds(1), false},
                                 Ending{"killed from outside", std::chrono::seconds(60), true}}) {
        SCOPED_TRACE(ending.name);
        PDFReaderSetup kept = withSeams();
        kept.idleExit = ending.idleExit;
        ScopedPDFReaderSetup setup(kept);
        EXPECT_EQ(PDFTextReader::read(invoice(), 0).text, kInvoiceLine + "\n");
        const pid_t helper = keptHelper();
        ASSERT_GT(helper, 0);
        EXPECT_NE(processState(helper), 'Z');
        if (ending.killed) {
            ASSERT_EQ(::kill(helper, SIGKILL), 0);
        }

        const auto endsBy = ending.killed ? std::chrono::seconds(0) : ending.idleExit;
        // Slack for a busy machine, short of the default minute's idle.
        childrenWithin(false, endsBy + std::chrono::seconds(25));
        std::string left;
        for (const pid_t child : testing::childProcesses())
            left += std::to_string(child) + " in state " + processState(child) + "; ";
        EXPECT_EQ(left, "") << "children that ended are still there";
    }
}

}  // namespace
}  // namespace document_workflow
