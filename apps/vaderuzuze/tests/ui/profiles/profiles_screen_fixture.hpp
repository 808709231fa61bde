#pragma once
// The filing profile panel and the exact-copies screen over a real
// coordinator and library, watched folders on disk, a scripted folder panel
// and an update gate of the test's own.
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "document_library/filing_profile.hpp"
#include "ui/profiles/exact_copies_view.hpp"
#include "ui/profiles/filing_profile_editor.hpp"
#include "ui/profiles/filing_profiles_view.hpp"
#include "update_gate_fixture.hpp"

namespace vaderuzuze::testing {

class ProfilesScreenTest : public UpdateGateTest {
protected:
    using FilingProfile = document_library::FilingProfile;

    ui::FilingProfilesServices services() { return {panel.chooser(), &gate}; }

    // A panel shown in a window of its own.
    std::unique_ptr<ui::FilingProfilesView> showPanel(std::optional<FilingProfile> seed = std::nullopt) {
        auto panelView = std::make_unique<ui::FilingProfilesView>(coordinator, std::move(seed), services());
        panelView->resize(900, 1000);
        panelView->show();
        drainPostedEvents();
        return panelView;
    }

    template <class Widget>
    static Widget* child(const QWidget& parent, const char* name) {
        auto* found = parent.findChild<Widget*>(QString::fromLatin1(name));
        if (!found) ADD_FAILURE() << "no widget " << name;
        return found;
    }

    // Types the text as the user would: the field reports it as edited.
    static void type(QLineEdit* field, const std::string& text) {
        const QString typed = QString::fromStdString(text);
        field->setText(typed);
        emit field->textEdited(typed);
    }

    // The tick box of a watched folder in the editor's block ("contextFolders"
    // or the destinations).
    static QCheckBox* folderToggle(const ui::FilingProfileEditor& editor, const char* block, const std::string& name) {
        const QWidget* area = child<QWidget>(editor, block);
        for (QCheckBox* box : area->findChildren<QCheckBox*>())
            if (box->text() == QString::fromStdString(name)) return box;
        ADD_FAILURE() << "no toggle " << name << " in " << block;
        return nullptr;
    }
    static void click(QAbstractButton* button) {
        ASSERT_TRUE(button->isEnabled()) << button->text().toStdString();
        QTest::mouseClick(button, Qt::LeftButton);
    }

    std::vector<FilingProfile> storedProfiles() const { return library.store->filingProfiles(); }
    FilingProfile storedProfile(const support::UUID& id) const {
        for (const FilingProfile& profile : storedProfiles())
            if (profile.id == id) return profile;
        throw std::runtime_error("no stored profile " + id.text());
    }

    // A valid profile over the given watched folders, stored and published.
    FilingProfile storeProfile(const std::string& provider, const std::vector<LibraryRoot>& contexts,
                               const std::vector<LibraryRoot>& destinations, bool automation = false) {
        FilingProfile profile;
        profile.id = support::UUID::random();
        profile.providerLabel = provider;
        profile.contextLabel = "Privat";
        for (const LibraryRoot& root : contexts) profile.contextRootIDs.push_back(root.id);
        for (const LibraryRoot& root : destinations)
            profile.approvedDestinations.emplace_back(support::UUID::random(), root.id, root.url);
        profile.namingOptions = {document_library::FilingNamingOption::invoiceDate};
        if (automation) {
            profile.providerMatch = provider;
            profile.recipientMatch = "Erika Mustermann";
        }
        profile.automationEnabled = automation;
        library.store->saveFilingProfile(profile);
        reload();
        return profile;
    }
};

}  // namespace vaderuzuze::testing
