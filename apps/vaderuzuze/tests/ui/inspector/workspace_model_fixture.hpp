/*
 * Each test gets a folder tree of its own and a model whose services are lambdas over one shared
 * EngineScript. A run of prepare() makes a ScriptedProcessor, calls compressPDF() on a worker
 * thread and then the digest; both write what they saw into the script and stop at a gate if one
 * is set. A test therefore sets engine, notes and gates first, starts the run, waits with
 * settled() and reads the records afterwards. Only the two record lists are guarded by the
 * script's mutex, so the other fields must be changed while no worker runs.
 */
#pragma once
// The inspector's model over real files: an invoice PDF in a folder of its
// own, the temporary folder redirected into the test's folder, and a
// compression engine of the test that makes a real, smaller PDF with qpdf
// (or keeps the original, or fails), records what it was asked and can be
// held at a gate. The folder panel answers from a script; the desktop
// records what it was asked to show.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "desktop_services_recorder.hpp"
#include "document_workflow/document_scan.hpp"
#include "document_workflow_testing/pdf_writer.hpp"
#include "event_loop.hpp"
#include "media_compression/compressed_pdf.hpp"
#include "media_compression/pdf_compression_processing.hpp"
#include "media_compression/pdf_compression_processor_error.hpp"
#include "roots_screen_fixture.hpp"
#include "support/file_url.hpp"
#include "support/uuid.hpp"
#include "support_testing/files.hpp"
#include "support_testing/temporary_folder.hpp"
#include "ui/inspector/workspace_model.hpp"

namespace vaderuzuze::testing {

// Holds a worker thread until the test opens it, and tells the test when
// a thread is waiting.
class Gate {
public:
    // The arrival is announced before the wait begins, and waiting releases the mutex, so
    // reached() and open() can get in. If the gate is already open, the thread passes without
    // stopping.
    void pass() {
        std::unique_lock lock(mutex_);
        reached_ = true;
        changed_.notify_all();
        changed_.wait(lock, [this] { return open_; });
    }
    // An opened gate stays open for later threads too; a test that wants to stop a second run
    // needs a new Gate.
    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }
    // This asks without blocking, so the main thread can poll it while its event loop goes on.
    bool reached() {
        std::lock_guard lock(mutex_);
        return reached_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool reached_ = false;
    bool open_ = false;
};

// foreignFailure and systemFailure throw what another library would: an
// exception with an English text, a system error with its errno.
enum class Engine { smaller, keptOriginal, missingTool, vanishingResult, foreignFailure, systemFailure };

// The values are taken on entry to compressPDF(), on the thread that runs it, and so exist for
// runs that fail later as well.
struct CompressionCall {
    std::string privateNamespace;
    support::FileURL source;
    media_compression::PDFCompressionSettings settings;
    support::FileURL outputDirectory;
    // Stays 0 when the output folder does not exist at the time of the call.
    mode_t outputDirectoryMode = 0;
    bool onMainThread = false;
    int niceness = 0;
};

// Shared between the test and the worker threads; every field is written
// before the outcome reaches the main thread.
struct EngineScript {
    // Read by the worker without the mutex: set it before prepare(), not during a run.
    Engine engine = Engine::smaller;
    std::vector<std::string> diagnostics;
    // A null gate means that the worker does not stop. The digest has a gate of its own, so a test
    // can choose between the two stages.
    std::shared_ptr<Gate> compressionGate;
    std::shared_ptr<Gate> digestGate;
    // Guards calls and digestsOnMainThread, which workers append to.
    std::mutex mutex;
    std::vector<CompressionCall> calls;
    std::vector<bool> digestsOnMainThread;
};

// The model gets a new processor from each call of makeProcessor; what has to outlast it lives in
// the shared script.
class ScriptedProcessor final : public media_compression::PDFCompressionProcessing {
public:
    ScriptedProcessor(std::shared_ptr<EngineScript> script, std::string privateNamespace, std::thread::id mainThread)
        : script_(std::move(script)), namespace_(std::move(privateNamespace)), mainThread_(mainThread) {}

    media_compression::CompressedPDF compressPDF(const support::FileURL& at,
                                                 const media_compression::PDFCompressionSettings& settings,
                                                 const support::FileURL& outputDirectory) override {
        // lstat looks at the entry itself, so a link in place of the folder would be recorded with
        // its own mode and not that of its target.
        struct stat folder {};
        const bool exists = ::lstat(outputDirectory.path().c_str(), &folder) == 0;
        {
            // The lock ends with this block, before the gate. A worker held at the gate with the
            // mutex would block calls() on the main thread, which then could not open the gate.
            std::lock_guard lock(script_->mutex);
            // On Linux each thread has its own nice value, so the thread id is asked about and not
            // the process id. The mask 07777 keeps the setuid, setgid and sticky bits beside the
            // permissions.
            script_->calls.push_back({namespace_, at, settings, outputDirectory,
                                      exists ? static_cast<mode_t>(folder.st_mode & 07777) : mode_t{0},
                                      std::this_thread::get_id() == mainThread_,
                                      ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()))});
        }
        if (script_->compressionGate) script_->compressionGate->pass();
        // The failures come after the record and the gate, so a failing run can be held and
        // counted like a good one.
        if (script_->engine == Engine::missingTool)
            throw media_compression::PDFCompressionProcessorError::missingTool("ghostscript");
        if (script_->engine == Engine::foreignFailure) throw std::runtime_error("renderer gave up");
        if (script_->engine == Engine::systemFailure)
            throw std::filesystem::filesystem_error("copy failed", std::make_error_code(std::errc::no_space_on_device));
        // The random name keeps results apart even if two runs were given the same folder.
        const std::string output = outputDirectory.path() + "/" + support::UUID::random().text() + "-compressed.pdf";
        if (script_->engine == Engine::keptOriginal) {
            std::filesystem::copy_file(at.path(), output);
        } else {
            // This branch also serves vanishingResult. Both paths are quoted, since the shell
            // would split a path at a blank.
            const std::string command = "qpdf --compress-streams=y --object-streams=generate " +
                                        support::testing::shellQuoted(at.path()) + " " +
                                        support::testing::shellQuoted(output);
            EXPECT_EQ(std::system(command.c_str()), 0) << command;
        }
        // The size has to be read before the removal below, as file_size throws for a missing
        // file. The engine thus reports success, and the loss is noticed by whoever opens the
        // result next.
        const auto size = static_cast<std::int64_t>(std::filesystem::file_size(output));
        if (script_->engine == Engine::vanishingResult) std::filesystem::remove(output);
        return media_compression::CompressedPDF(support::FileURL::fromPath(output), size, 1, settings.mode, "qpdf",
                                                script_->engine == Engine::keptOriginal, "pdf", script_->diagnostics,
                                                {}, {});
    }

private:
    std::shared_ptr<EngineScript> script_;
    std::string namespace_;
    std::thread::id mainThread_;
};

// An invoice with many lines of text in an uncompressed content stream, so
// that qpdf makes it smaller.
inline std::string largeInvoice() {
    std::vector<std::string> lines = {"Hetzner Online GmbH - Industriestr. 25 - 91710 Gunzenhausen",
                                      "Rechnungsdatum: 05.03.2024"};
    // Forty nearly equal lines give the compression something to gain; a test relies on the result
    // being smaller than the source.
    for (int line = 0; line < 40; ++line)
        lines.push_back("Position " + std::to_string(line) + ": Dedicated Server AX41, Maerz 2024, 39,00 EUR");
    return document_workflow::testing::PDFWriter().textLines(lines).data();
}

// The names in a folder, sorted.
inline std::vector<std::string> entries(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    // A directory iterator promises no order, so comparisons with a fixed list need the sort.
    // Hidden files are listed too, which exposes forgotten temporary files.
    std::sort(names.begin(), names.end());
    return names;
}

class WorkspaceModelTest : public ::testing::Test {
protected:
    // The order counts: the folders must exist before the invoice is written, and the invoice
    // before windowModel(), which takes its size and digest.
    WorkspaceModelTest() {
        std::filesystem::create_directories(temporary);
        std::filesystem::create_directories(inbox);
        std::filesystem::create_directories(destination);
        // The text is copied at once, because the pointer from getenv may not survive the setenv
        // that follows.
        if (const char* previous = std::getenv("TMPDIR")) previousTemporary = previous;
        ::setenv("TMPDIR", temporary.c_str(), 1);
        support::testing::writeFile(source.path(), largeInvoice());
        model = windowModel();
    }
    // TMPDIR belongs to the whole process, so it is put back, or removed if it was unset, before
    // another test reads it.
    ~WorkspaceModelTest() override {
        if (previousTemporary)
            ::setenv("TMPDIR", previousTemporary->c_str(), 1);
        else
            ::unsetenv("TMPDIR");
    }

    static document_workflow::DocumentRecord recordOf(const support::FileURL& file,
                                                      std::optional<std::string> title = std::nullopt) {
        // The file must exist, as file_size throws otherwise. The digest comes from the test's
        // helper and not from DocumentScan::hash, which the model's own digest service uses.
        return {file, static_cast<std::int64_t>(std::filesystem::file_size(file.path())),
                support::testing::sha256sumOf(file.path()), std::move(title), 0};
    }

    ui::WorkspaceServices services() {
        ui::WorkspaceServices made;
        // The thread id is taken when the services are built, on the test's thread, and compared
        // later on the worker. The lambda shares the EngineScript, so later changes to its fields
        // take effect; pointing the member at another script would not.
        made.makeProcessor = [script = script, mainThread = std::this_thread::get_id()](const std::string& space) {
            return std::make_unique<ScriptedProcessor>(script, space, mainThread);
        };
        made.chooseFolder = panel.chooser();
        made.desktop = desktop;
        // The thread is noted before the gate, with the mutex released again, and the hash is
        // taken after it. A test can thus change things between compression and digest.
        made.digest = [script = script, mainThread = std::this_thread::get_id()](const support::FileURL& file) {
            {
                std::lock_guard lock(script->mutex);
                script->digestsOnMainThread.push_back(std::this_thread::get_id() == mainThread);
            }
            if (script->digestGate) script->digestGate->pass();
            return document_workflow::DocumentScan::hash(file);
        };
        return made;
    }

    // A model as the main window sets it up, over the one record of `file`.
    std::shared_ptr<ui::WorkspaceModel> windowModel(std::optional<std::string> title = std::nullopt) {
        auto made = std::make_shared<ui::WorkspaceModel>(std::nullopt, ui::WorkspaceModel::JournalWriter{}, services());
        made->setDocuments({recordOf(source, std::move(title))});
        made->setSelection(source);
        made->selectionChanged();
        return made;
    }

    // Gives true at once for an idle model, also when nothing was started, and false after 30
    // seconds.
    bool settled(const ui::WorkspaceModel& subject) {
        return runEventsUntil([&subject] { return !subject.busy(); }, std::chrono::seconds(30));
    }

    // Runs prepare() to its end.
    void prepared(ui::WorkspaceModel& subject) {
        // A failed ASSERT leaves only this helper, not the test that called it.
        subject.prepare();
        ASSERT_TRUE(settled(subject));
    }

    std::vector<CompressionCall> calls() {
        // Returns a copy, so the caller can go through it without holding the mutex.
        std::lock_guard lock(script->mutex);
        return script->calls;
    }

    // Must stay first: the paths below are initialised from it in the order of declaration.
    support::testing::TemporaryFolder disk;
    std::string temporary = disk / "tmp";
    std::string inbox = disk / "Eingang";
    std::string destination = disk / "Ziel";
    support::FileURL source = support::FileURL::fromPath(inbox + "/Rechnung.pdf");
    std::optional<std::string> previousTemporary;
    std::shared_ptr<EngineScript> script = std::make_shared<EngineScript>();
    ScriptedPanel panel;
    std::shared_ptr<DesktopServicesRecorder> desktop = std::make_shared<DesktopServicesRecorder>();
    // Declared last, so it is destroyed first, while the script, the panel and the folder it works
    // with still exist.
    std::shared_ptr<ui::WorkspaceModel> model;
};

}  // namespace vaderuzuze::testing
