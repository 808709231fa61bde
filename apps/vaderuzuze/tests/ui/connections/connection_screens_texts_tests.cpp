// Every German text of the Gmail sheet and the AI connection screen, as the
// widgets show them, against the screens' text list byte for byte.
#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QStringList>

#include <gtest/gtest.h>

#include <string>

#include "gmail_source_fixture.hpp"
#include "ui/connections/analysis_connection_view.hpp"

using namespace vaderuzuze;
using namespace vaderuzuze::testing;

namespace {

// What a user reads: labels, buttons, switches and field placeholders.
QStringList shownTexts(QWidget& screen) {
    QStringList texts;
    // Labels count only when the screen would show them and they hold text, so a hidden or empty
    // one adds nothing to the list.
    for (auto* label : screen.findChildren<QLabel*>())
        if (label->isVisibleTo(&screen) && !label->text().isEmpty()) texts << label->text();
    // QAbstractButton takes in check boxes as well as push buttons. Buttons and fields are listed
    // whatever their state, so one without text would leave an empty entry and fail the
    // comparison.
    for (auto* button : screen.findChildren<QAbstractButton*>()) texts << button->text();
    for (auto* field : screen.findChildren<QLineEdit*>()) texts << field->placeholderText();
    // The three searches yield the texts by widget type, not by place on screen. Sorting makes the
    // order irrelevant, but a text that appears twice still counts twice.
    texts.sort();
    return texts;
}

// Takes the list by value and sorts that copy, so both sides of a comparison go through the same
// sort().
QStringList sorted(QStringList texts) {
    texts.sort();
    return texts;
}

// One text per line, so that a difference shows as text.
std::string lines(const QStringList& texts) { return texts.join(QLatin1Char('\n')).toStdString(); }

}  // namespace

TEST_F(GmailSourceTest, EveryTextIsTheSheetsOwn) {
    // The coordinator's status line is its own text, not the sheet's.
    access.setStatus("");
    // With an empty status, its label falls to the filter for empty labels in shownTexts.
    open();
    EXPECT_EQ(lines(shownTexts(*sheet)),
              lines(sorted({
                  QStringLiteral("Gmail als Eingangsquelle"),
                  QStringLiteral("PDF-Anh\u00E4nge werden als lokale Kopien \u00FCbernommen. E-Mails werden weder "
                                 "ge\u00E4ndert noch gel\u00F6scht."),
                  QStringLiteral("Eigene Google-OAuth-Desktop-Client-ID"),
                  QStringLiteral("Client-Secret, falls f\u00FCr deinen Desktop-Client erforderlich"),
                  QStringLiteral("Die Client-ID bleibt lokal gespeichert. Anmeldung und ein eingegebenes "
                                 "Client-Secret liegen ausschlie\u00DFlich im eigenen "
                                 "Vaderuzuze-Schl\u00FCsselbundeintrag."),
                  QStringLiteral("Mit Google verbinden\u2026"),
                  QStringLiteral("Lokale Anmeldung entfernen"),
                  QStringLiteral("Lokalen Eingangsordner w\u00E4hlen\u2026"),
                  QStringLiteral("Noch kein Zielordner"),
                  QStringLiteral("Gmail im Hintergrund abrufen (fr\u00FChestens alle 5 Minuten)"),
                  QStringLiteral("Nur neue Nachrichten seit der ersten Aktivierung werden \u00FCbernommen; kein "
                                 "Import der \u00E4lteren Mailhistorie."),
                  QStringLiteral("Pro Abruf h\u00F6chstens 75 Nachrichten, 50 neue Anh\u00E4nge und 50 MiB. Die "
                                 "anschlie\u00DFende Ablage folgt deinen ausdr\u00FCcklich freigegebenen Pr\u00FCf- "
                                 "und Automatikregeln."),
                  QStringLiteral("Schlie\u00DFen"),
                  QStringLiteral("Jetzt abrufen"),
              })));
}

TEST(AnalysisConnectionTexts, EveryTextIsTheScreensOwn) {
    // The factory satisfies the constructor, but nothing presses the button, so no check is made.
    // The screen is not shown either: isVisibleTo asks whether a label would be visible if the
    // screen were.
    ui::AnalysisConnectionView screen([] { return [] { return std::optional<codex_inference::InferenceError>(); }; });
    // Six texts for the idle screen. The result label is hidden until a check has ended and so is
    // missing here, and the button carries its idle text, not the one it shows during a check.
    EXPECT_EQ(lines(shownTexts(screen)),
              lines(sorted({
                  QStringLiteral("ChatGPT / Codex"),
                  QStringLiteral("Analyse \u00FCber deine bestehende ChatGPT-Anmeldung"),
                  QStringLiteral("Vaderuzuze nutzt eine gepr\u00FCfte Codex-Version mit festgelegter ChatGPT-Route. "
                                 "Vor jeder Analyse werden Anmeldung, Kontingent und die abgeschalteten "
                                 "Erweiterungen gepr\u00FCft. Eine andere Codex-Version wird zun\u00E4chst gesperrt."),
                  QStringLiteral("Aktiviere KI f\u00FCr jeden gew\u00FCnschten Eingangsordner ausdr\u00FCcklich unter "
                                 "\u00DCberwachte Ordner. \u00DCbertragen wird nur ein begrenzter Textauszug. Es "
                                 "gelten h\u00F6chstens drei Analyseversuche pro Tag; Ergebnisse erscheinen zur "
                                 "Pr\u00FCfung. Es gibt keinen API-Key, keinen Abrechnungswechsel und keine "
                                 "automatische Wiederholung unklarer Aufrufe."),
                  QStringLiteral("Verbindungsstatus pr\u00FCfen"),
                  QStringLiteral("Experimentelle Integration: Der erfolgreiche lokale Nachweis ist keine offizielle "
                                 "Produktionsfreigabe. Die lokale Ablage funktioniert auch ohne KI."),
              })));
}
