/*
 * Turns a selected PDF into a compressed, hashed copy and then saves that copy to a folder of the
 * user's choice. A prepare run passes through two background jobs in turn, compression and then
 * hashing, and comes back to the model after each of them; a save needs one. The copy, its digest
 * and its work folder are published together once both jobs have succeeded, and save() refuses to
 * start without the first two. Ending a run sets the final status before busy is cleared, so a
 * listener that reacts to busy going off reads the final text.
 */
#include "ui/inspector/workspace_model.hpp"

#include <QLocale>
#include <QStringList>
#include <QWidget>

#include <algorithm>
#include <utility>

#include "document_workflow/reviewed_copy.hpp"
#include "media_compression/pdf_compression_settings.hpp"
#include "support/error.hpp"
#include "support/paths.hpp"
#include "ui/widgets/desktop_services.hpp"
#include "ui/inspector/inspector_work_folder.hpp"
#include "ui/widgets/text_styles.hpp"
#include "ui/widgets/utility_priority.hpp"

namespace vaderuzuze::ui {
namespace {

using document_workflow::DocumentRecord;
using media_compression::CompressedPDF;

const QString kRunning = QStringLiteral("Komprimierung und Validierung laufen…");
const QString kSelectionChanged = QStringLiteral("Auswahl geändert. Bitte erneut prüfen.");

// When the engine kept the original, its diagnostics become the explanation, joined by a middle
// dot: two notes "a" and "b" give "a · b" after the fixed sentence. Otherwise the text gives the
// size of the new copy and reminds the user that the preview still shows the original.
QString preparedStatus(const CompressedPDF& result) {
    if (result.keptOriginal()) {
        QStringList notes;
        for (const std::string& note : result.diagnostics()) notes << QString::fromStdString(note);
        return QStringLiteral("Original wird beibehalten. ") + notes.join(QStringLiteral(" · "));
    }
    return QStringLiteral("Geprüfte Kopie: ") + WorkspaceModel::fileSizeText(result.sizeBytes()) +
           QStringLiteral(". Vorschau oben zeigt das Original.");
}

// Fills the empty callables once, at construction, so later code can call them without testing for
// null. The desktop is left out here because desktop() supplies it on first use.
WorkspaceServices withDefaults(WorkspaceServices services) {
    if (!services.makeProcessor) services.makeProcessor = &makeApplicationPDFCompressionProcessor;
    if (!services.chooseFolder) services.chooseFolder = fileDialogFolderChooser();
    if (!services.digest)
        services.digest = [](const support::FileURL& file) { return document_workflow::DocumentScan::hash(file); };
    return services;
}

}  // namespace

// What one prepare() hands between its threads: the engine's result, then
// its digest. Each is written by the worker before its outcome is posted
// and read on the main thread after.
struct WorkspaceModel::Compression {
    // Shared with the worker and later with the model, so the folder outlives both jobs. When a
    // run is dropped, for instance because the selection changed, the last reference to the run
    // releases it.
    std::shared_ptr<support::LockedTemporaryFolder> workFolder;
    // Empty until the engine returns. The steps after the first job dereference it without a test,
    // which is valid because they turn back first on any failure.
    std::optional<CompressedPDF> result;
    std::string digest;
};

WorkspaceModel::WorkspaceModel(std::optional<support::FileURL> journalURL, JournalWriter journalWriter,
                               QObject* parent)
    : WorkspaceModel(std::move(journalURL), std::move(journalWriter), WorkspaceServices{}, parent) {}

WorkspaceModel::WorkspaceModel(std::optional<support::FileURL> journalURL, JournalWriter journalWriter,
                               WorkspaceServices services, QObject* parent)
    : QObject(parent),
      journalURL_(std::move(journalURL)),
      journalWriter_(std::move(journalWriter)),
      services_(withDefaults(std::move(services))),
      status_(initialStatus()) {}

WorkspaceModel::~WorkspaceModel() = default;

QString WorkspaceModel::initialStatus() {
    return QStringLiteral("Bereit. Es werden ausschließlich ausgewählte Ordner gelesen.");
}

// One decimal at most and steps of 1000, so 1500000 bytes read "1.5 MB" in an English locale and
// "1,5 MB" in a German one.
QString WorkspaceModel::fileSizeText(std::int64_t bytes) {
    return QLocale::system().formattedDataSize(bytes, 1, QLocale::DataSizeSIFormat);
}

// ---- Properties

void WorkspaceModel::setDocuments(std::vector<DocumentRecord> documents) {
    // Leaves the selection alone. If the selected file is not in the new list, selected() returns
    // nothing from then on, although selection_ still holds its location.
    if (documents == documents_) return;
    documents_ = std::move(documents);
    emit documentsChanged();
}

void WorkspaceModel::setSelection(std::optional<support::FileURL> selection) {
    // Changes the value and signals it, but does not reset the prepared copy or the proposed name;
    // the caller has to follow up with selectionChanged().
    if (selection == selection_) return;
    selection_ = std::move(selection);
    emit selectionValueChanged();
}

void WorkspaceModel::setProposedName(std::string name) {
    if (name == proposedName_) return;
    proposedName_ = std::move(name);
    emit proposedNameChanged();
}

void WorkspaceModel::setStatus(QString status) {
    if (status == status_) return;
    status_ = std::move(status);
    emit statusChanged();
}

void WorkspaceModel::setBusy(bool busy) {
    if (busy == busy_) return;
    busy_ = busy;
    emit busyChanged();
}

void WorkspaceModel::setPrepared(std::optional<CompressedPDF> prepared, std::optional<std::string> digest,
                                 std::shared_ptr<support::LockedTemporaryFolder> folder) {
    // The digest and the folder are stored before the signal, so a listener on preparedChanged
    // finds them matching the new copy.
    preparedDigest_ = std::move(digest);
    // A copy no longer prepared takes its work folder with it, unless a
    // save of it still runs.
    preparedFolder_ = std::move(folder);
    // Going from no copy to no copy stays silent. Any other change signals, including one copy
    // replacing another, since two copies are not compared.
    if (!prepared && !prepared_) return;
    prepared_ = std::move(prepared);
    emit preparedChanged();
}

std::optional<DocumentRecord> WorkspaceModel::selected() const {
    if (!selection_) return std::nullopt;
    const auto found = std::find_if(documents_.begin(), documents_.end(),
                                    [this](const DocumentRecord& document) { return document.id == *selection_; });
    // A selection can point to a file that is no longer listed, so this case is treated like
    // having no selection.
    if (found == documents_.end()) return std::nullopt;
    return *found;
}

int WorkspaceModel::duplicateCount() const {
    // With digests A, A, B and the first document selected the result is 2: the selected record
    // counts itself, so 1 means that no other document has the same content.
    const auto record = selected();
    if (!record) return 0;
    return static_cast<int>(std::count_if(documents_.begin(), documents_.end(), [&record](const DocumentRecord& document) {
        return document.digest == record->digest;
    }));
}

void WorkspaceModel::selectionChanged() {
    setPrepared(std::nullopt, std::nullopt);
    const auto record = selected();
    setProposedName(record ? record->id.lastPathComponent() : std::string());
}

DesktopServices& WorkspaceModel::desktop() {
    // Created on first use and then kept in services_, so the returned reference stays valid as
    // long as the model does.
    if (!services_.desktop) services_.desktop = systemDesktopServices();
    return *services_.desktop;
}

void WorkspaceModel::setPanelParent(QWidget* parent) { panelParent_ = parent; }

void WorkspaceModel::reveal(const support::FileURL& file) {
    if (!desktop().reveal(file))
        setStatus(QString::fromStdString(desktopFailureMessage(DesktopRequest::reveal, file)));
}

// The common exit of a prepare run, whether it succeeded, failed or was overtaken by a new
// selection. Each early return after busy was set has to pass through here, or the inspector would
// stay busy.
void WorkspaceModel::end(QString status) {
    setStatus(std::move(status));
    setBusy(false);
}

// ---- prepare()

void WorkspaceModel::prepare() {
    const auto record = selected();
    if (!record) return;
    // The earlier copy is dropped before the new run starts, so a run that fails leaves nothing
    // behind that save() could still use.
    setPrepared(std::nullopt, std::nullopt);
    setBusy(true);
    setStatus(kRunning);

    auto run = std::make_shared<Compression>();
    // The folder is created before any job starts, and busy is already set by then, so an error
    // here is reported through end() and the run stops.
    try {
        run->workFolder = createInspectorWorkFolder();
    } catch (const support::Error& error) {
        end(QString::fromStdString(error.description()));
        return;
    }
    // The job captures the source, the factory and the run, but not the model, so it touches no
    // model state from its thread. The completion holds a shared pointer to the model, which is
    // why the model must be owned by a shared_ptr: shared_from_this() throws otherwise.
    runAtUtilityPriority(
        [run, source = record->id, makeProcessor = services_.makeProcessor] {
            const auto processor = makeProcessor(kPrivateRootNamespace);
            const media_compression::PDFCompressionSettings settings{media_compression::PDFCompressionMode::automatic,
                                                                     true, kCopySuffix};
            run->result.emplace(processor->compressPDF(source, settings, run->workFolder->url()));
        },
        [self = shared_from_this(), record = *record, run](std::optional<QString> failure) {
            self->compressed(record, run, std::move(failure));
        });
}

void WorkspaceModel::compressed(const DocumentRecord& record, const std::shared_ptr<Compression>& run,
                                std::optional<QString> failure) {
    if (failure) return end(*failure);
    // An empty selection also compares unequal to a location, so clearing the selection discards
    // the result just as choosing another document does.
    if (selection_ != record.id) return end(kSelectionChanged);
    // Hashing reads the whole file, so it gets a background job of its own. It starts after the
    // engine has finished, because it needs the location of the result.
    runAtUtilityPriority([run, digest = services_.digest] { run->digest = digest(run->result->fileURL()); },
                         [self = shared_from_this(), record, run](std::optional<QString> hashFailure) {
                             self->digested(record, run, std::move(hashFailure));
                         });
}

void WorkspaceModel::digested(const DocumentRecord& record, const std::shared_ptr<Compression>& run,
                              std::optional<QString> failure) {
    if (failure) return end(*failure);
    // Asked once more: a selection that changed while the digest ran would
    // otherwise receive another document's copy.
    if (selection_ != record.id) return end(kSelectionChanged);
    // The copy is published before the status announces it, and busy goes off last.
    setPrepared(run->result, run->digest, run->workFolder);
    end(preparedStatus(*run->result));
}

// ---- save()

void WorkspaceModel::save() {
    const auto record = selected();
    if (!record || !prepared_ || !preparedDigest_) return;
    FolderPanel panel;
    panel.confirmLabel = QStringLiteral("Zielordner wählen");
    const auto folder = services_.chooseFolder(panelParent_.data(), panel);
    // A cancelled panel returns before busy is set, so there is no state to undo and the prepared
    // copy stays available.
    if (!folder) return;
    const support::FileURL destination = support::FileURL::fromPath(
        support::appendingPathComponent(folder->path(), document_workflow::DocumentScan::filename(proposedName_)));
    setBusy(true);
    // Everything the copy needs is captured by value. A selection change during the save can
    // therefore reset the model's prepared copy without altering what is being written.
    runAtUtilityPriority(
        [source = record->id, sourceDigest = record->digest, prepared = prepared_->fileURL(),
         preparedDigest = *preparedDigest_, destination, workFolder = preparedFolder_] {
            // Held until the copy is saved, whatever the model does meanwhile.
            static_cast<void>(workFolder);
            document_workflow::ReviewedCopy::save(source, sourceDigest, prepared, preparedDigest, destination);
        },
        [self = shared_from_this(), destination](std::optional<QString> failure) {
            self->saved(destination, std::move(failure));
        });
}

void WorkspaceModel::saved(const support::FileURL& destination, std::optional<QString> failure) {
    if (failure) {
        end(QStringLiteral("Speichern nicht abgeschlossen: ") + *failure + QStringLiteral(". Bitte Zielordner prüfen."));
        return;
    }
    setStatus(QStringLiteral("Kopie gespeichert: ") + displayPath(destination.path()));
    // Calls the desktop directly instead of the model's own reveal(), which would replace the
    // message about the saved copy with a failure text if the file manager did not respond.
    desktop().reveal(destination);
    setBusy(false);
}

}  // namespace vaderuzuze::ui
