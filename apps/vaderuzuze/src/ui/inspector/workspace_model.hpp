#pragma once
// The document inspector's model: the documents it works on, the one
// selected, the name of the copy to save, and the inspector's two
// operations. prepare() has the compression engine make a copy of the
// selected PDF in a private work folder and proves it by its SHA-256;
// save() copies that file into a folder the user picks, but only while the
// original and the copy are still the bytes that were examined.
//
// It works apart from the coordinator. The model is owned by a shared
// pointer: a running operation holds it until it ends, so an outcome that
// arrives after the inspector closed still lands here (and a finished save
// still shows its copy in the file manager). All state lives on the main
// thread; the engine, the digest and the copy run on threads of their own
// with copies of what they need. Each property signals only when its value
// really changes.
#include <QObject>
#include <QPointer>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "coordinator/filing/pdf_compression_processor_factory.hpp"
#include "document_workflow/document_scan.hpp"
#include "media_compression/compressed_pdf.hpp"
#include "support/file_url.hpp"
#include "support/locked_temporary_folder.hpp"
#include "ui/widgets/folder_chooser.hpp"

class QWidget;

namespace vaderuzuze::ui {

class DesktopServices;

// What the model works with besides its documents. Every part left empty
// is the application's own.
struct WorkspaceServices {
    PDFCompressionProcessorFactory makeProcessor;
    FolderChooser chooseFolder;
    std::shared_ptr<DesktopServices> desktop;
    // The content fingerprint of the engine's result; DocumentScan::hash.
    std::function<std::string(const support::FileURL&)> digest;
};

class WorkspaceModel final : public QObject, public std::enable_shared_from_this<WorkspaceModel> {
    Q_OBJECT

public:
    // Writes a block of bytes to a file; throws when it cannot.
    using JournalWriter = std::function<void(const std::string& bytes, const support::FileURL& url)>;

    static constexpr const char* kPrivateRootNamespace = "Vaderuzuze-PDFCompression-v1";
    static constexpr const char* kCopySuffix = "_compressed";

    // With the application's compression engine, folder panel and desktop.
    explicit WorkspaceModel(std::optional<support::FileURL> journalURL = std::nullopt,
                            JournalWriter journalWriter = {}, QObject* parent = nullptr);
    WorkspaceModel(std::optional<support::FileURL> journalURL, JournalWriter journalWriter,
                   WorkspaceServices services, QObject* parent = nullptr);
    ~WorkspaceModel() override;

    const std::vector<document_workflow::DocumentRecord>& documents() const noexcept { return documents_; }
    void setDocuments(std::vector<document_workflow::DocumentRecord> documents);
    const std::optional<support::FileURL>& selection() const noexcept { return selection_; }
    void setSelection(std::optional<support::FileURL> selection);
    // The file name for the saved copy, as typed; save() makes a valid PDF
    // file name of it.
    const std::string& proposedName() const noexcept { return proposedName_; }
    void setProposedName(std::string name);
    const QString& status() const noexcept { return status_; }
    bool busy() const noexcept { return busy_; }
    // The engine's result for the selected document after a completed
    // prepare(); its digest is kept beside it.
    const std::optional<media_compression::CompressedPDF>& prepared() const noexcept { return prepared_; }
    const std::optional<std::string>& preparedDigest() const noexcept { return preparedDigest_; }

    // The first document whose location is the selection.
    std::optional<document_workflow::DocumentRecord> selected() const;
    // How many documents share the selected one's digest, itself included;
    // 0 with nothing selected.
    int duplicateCount() const;

    // To be called after the selection changed: forgets the prepared copy,
    // and the proposed name becomes the selected document's file name
    // (empty when none is selected).
    void selectionChanged();

    // Neither looks at busy(): the inspector offers neither while it is set.
    // Both return at once; the outcome shows in status, busy and prepared.
    void prepare();
    void save();

    // The desktop that shows files in the file manager.
    DesktopServices& desktop();
    // Shows the file in the file manager; the status line says so when no
    // file manager takes it.
    void reveal(const support::FileURL& file);
    // The window the folder panel belongs to.
    void setPanelParent(QWidget* parent);

    static QString initialStatus();
    // A byte count as the file manager shows sizes: decimal units, numbers
    // in the user's locale.
    static QString fileSizeText(std::int64_t bytes);

signals:
    void documentsChanged();
    void selectionValueChanged();
    void proposedNameChanged();
    void statusChanged();
    void busyChanged();
    void preparedChanged();

private:
    struct Compression;

    void setStatus(QString status);
    void setBusy(bool busy);
    void setPrepared(std::optional<media_compression::CompressedPDF> prepared, std::optional<std::string> digest,
                     std::shared_ptr<support::LockedTemporaryFolder> folder = nullptr);
    void end(QString status);
    void compressed(const document_workflow::DocumentRecord& record, const std::shared_ptr<Compression>& run,
                    std::optional<QString> failure);
    void digested(const document_workflow::DocumentRecord& record, const std::shared_ptr<Compression>& run,
                  std::optional<QString> failure);
    void saved(const support::FileURL& destination, std::optional<QString> failure);

    std::optional<support::FileURL> journalURL_;
    JournalWriter journalWriter_;
    WorkspaceServices services_;
    QPointer<QWidget> panelParent_;

    std::vector<document_workflow::DocumentRecord> documents_;
    std::optional<support::FileURL> selection_;
    std::string proposedName_;
    QString status_;
    bool busy_ = false;
    std::optional<media_compression::CompressedPDF> prepared_;
    std::optional<std::string> preparedDigest_;
    // The work folder that holds the prepared copy; removed once neither
    // the model nor a running save needs it.
    std::shared_ptr<support::LockedTemporaryFolder> preparedFolder_;
};

}  // namespace vaderuzuze::ui
