#pragma once
// The Gmail source sheet: the user's own Google desktop client, sign-in and
// its removal, the local folder for the attachments, background fetching
// and a fetch now. The three settings are bound live to the settings file;
// the typed client secret is handed to the sign-in and then dropped.
#include <QDialog>
#include <QString>

#include <memory>

#include "ui/widgets/folder_chooser.hpp"
#include "ui/widgets/status_since_opening.hpp"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace vaderuzuze {
class GmailSignIn;
class InboxCoordinator;
}  // namespace vaderuzuze

namespace vaderuzuze::ui {

class GmailSourceView final : public QDialog {
    Q_OBJECT

public:
    GmailSourceView(InboxCoordinator& model, std::shared_ptr<GmailSignIn> service,
                    FolderChooser chooseFolder, QWidget* parent = nullptr);
    // With the application's service and folder panel.
    explicit GmailSourceView(InboxCoordinator& model, QWidget* parent = nullptr);

    // True while a sign-in started here runs.
    bool working() const { return working_; }

    // Closing is refused while a sign-in runs (Escape included).
    void reject() override;

private:
    void build();
    void signIn();
    void removeSignIn();
    void chooseDirectory();
    void fetchNow();
    void switchToggled(bool on);
    void clientIDEdited(const QString& text);
    void settingChanged(const QString& key);
    void setNote(const QString& note);
    void render();

    InboxCoordinator& model_;
    // Shows the status line only as an answer given since the panel
    // opened, or a fetch's answer from before.
    StatusSinceOpening answers_;
    std::shared_ptr<GmailSignIn> service_;
    FolderChooser chooseFolder_;
    bool working_ = false;
    QString note_;

    QWidget* content_ = nullptr;
    QLineEdit* clientID_ = nullptr;
    QLineEdit* secret_ = nullptr;
    QPushButton* connect_ = nullptr;
    QPushButton* disconnect_ = nullptr;
    QPushButton* chooseDirectory_ = nullptr;
    QLabel* directory_ = nullptr;
    QCheckBox* enabled_ = nullptr;
    QLabel* noteLabel_ = nullptr;
    QLabel* status_ = nullptr;
    QPushButton* close_ = nullptr;
    QPushButton* fetch_ = nullptr;
};

}  // namespace vaderuzuze::ui
