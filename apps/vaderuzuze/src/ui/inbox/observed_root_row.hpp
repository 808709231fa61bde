#pragma once
// One watched folder on the settings screen. The row shows the record it is
// given and turns every user action into a request; it never holds the
// record itself, so what it shows is always what the coordinator published
// last.
#include <QFrame>
#include <QVariant>

#include <functional>
#include <string>
#include <vector>

#include "document_library/library_root.hpp"
#include "support/uuid.hpp"

class QCheckBox;
class QComboBox;
class QLabel;
class QToolButton;
class QVBoxLayout;
class QWidget;

namespace vaderuzuze::ui {

class ClampedLabel;

// Changes one field of a copy of the row's folder.
using RootEdit = std::function<void(document_library::LibraryRoot&)>;

struct ObservedRootRowActions {
    std::function<void(RootEdit)> change;
    std::function<void()> excludeSubfolder;
    std::function<void()> stopWatching;
    std::function<void(bool open)> exclusionsToggled;
};

class ObservedRootRow final : public QFrame {
    Q_OBJECT

public:
    // The controls depend on the role, so a row serves one folder of one
    // role for its whole life.
    ObservedRootRow(support::UUID id, document_library::LibraryRootRole role,
                    ObservedRootRowActions actions, bool exclusionsOpen, QWidget* parent = nullptr);

    support::UUID id() const noexcept { return id_; }
    document_library::LibraryRootRole role() const noexcept { return role_; }

    // Shows the record and the scan's note for it (none: not yet checked).
    void display(const document_library::LibraryRoot& root, const std::string* note);

private:
    using Root = document_library::LibraryRoot;

    // Connects an on/off control to one Boolean field: it shows the field
    // of every displayed record, and a click stores the changed field.
    void binding(QCheckBox* control, bool Root::*field);
    // The same for a picker over the values in its items' data.
    void binding(QComboBox* picker, std::function<QVariant(const Root&)> read,
                 std::function<void(Root&, const QVariant&)> write);

    void buildHeader(QVBoxLayout* layout);
    void buildRoleControls(QVBoxLayout* layout);
    void buildExclusions(QVBoxLayout* layout, bool open);
    void displayExclusions(const Root& root);

    support::UUID id_;
    document_library::LibraryRootRole role_;
    ObservedRootRowActions actions_;
    std::vector<std::function<void(const Root&)>> readers_;

    ClampedLabel* name_ = nullptr;
    ClampedLabel* path_ = nullptr;
    ClampedLabel* status_ = nullptr;
    QToolButton* exclusionsTitle_ = nullptr;
    QWidget* exclusionsBody_ = nullptr;
    QVBoxLayout* exclusionLines_ = nullptr;
};

}  // namespace vaderuzuze::ui
