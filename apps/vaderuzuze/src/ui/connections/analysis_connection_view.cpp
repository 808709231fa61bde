/*
 * A press of the button takes a new check from the factory on the main thread, runs it on a thread
 * of the global pool and posts the outcome's text back to the main thread. There the view stores
 * the text, clears its busy flag and renders. The flag and the stored text are touched on the main
 * thread only, so they need no lock. The constructor lays out the fixed texts once; render() sets
 * what changes, the button and the result line.
 */
#include "ui/connections/analysis_connection_view.hpp"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QStyle>
#include <QThreadPool>
#include <QVBoxLayout>

#include <memory>
#include <utility>

#include "ui/connections/adapter_checks.hpp"
#include "ui/widgets/symbols.hpp"
#include "ui/widgets/text_styles.hpp"

namespace vaderuzuze::ui {
namespace {

using codex_inference::CodexAppServerAdapter;
using codex_inference::InferenceError;

QLabel* wrapped(const QString& text, QWidget* parent) {
    auto* label = plainLabel(text, parent);
    label->setWordWrap(true);
    return label;
}

// Runs on the pool thread as part of the check's job, so it builds only a string and touches no
// widget. No failure means that the check passed.
QString outcomeText(const std::optional<InferenceError>& failure) {
    if (!failure)
        return QStringLiteral("Bereit: Anmeldung, Kontingent und Isolation geprüft. Kein Dokument übertragen und "
                              "kein Modellaufruf ausgelöst.");
    return QStringLiteral("Nicht bereit: ") + QString::fromStdString(failure->description());
}

}  // namespace

ConnectionCheckFactory adapterChecks(CodexAppServerAdapter::Prepare prepare) {
    // The factory keeps `prepare` and passes a copy to each adapter, so it can be called any
    // number of times.
    return [prepare = std::move(prepare)]() -> ConnectionCheck {
        auto adapter = prepare ? std::make_shared<CodexAppServerAdapter>(prepare)
                               : std::make_shared<CodexAppServerAdapter>();
        // The check shares ownership of its adapter: the adapter lives as long as some copy of the
        // check does, also when the view that asked for it is gone.
        return [adapter] { return adapter->diagnostic(); };
    };
}

AnalysisConnectionView::AnalysisConnectionView(ConnectionCheckFactory checks, QWidget* parent)
    : QWidget(parent), checks_(std::move(checks)) {
    setObjectName(QStringLiteral("analysisConnectionView"));
    auto* outer = new QHBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* panel = new QWidget(this);
    // Keeps the lines of text readable in a wide window; the panel stays at the top left.
    panel->setMaximumWidth(700);
    outer->addWidget(panel, 1, Qt::AlignLeft | Qt::AlignTop);
    outer->addStretch(0);
    auto* stack = new QVBoxLayout(panel);
    stack->setSpacing(16);

    auto* heading = new QHBoxLayout;
    heading->setSpacing(8);
    auto* symbol = new QLabel(panel);
    // One and a half times the text height in whole pixels: a height of 17 gives 51 / 2 = 25.
    const int size = QFontMetrics(font()).height() * 3 / 2;
    symbol->setPixmap(symbolIcon("brain").pixmap(size, size));
    auto* title = plainLabel(QStringLiteral("ChatGPT / Codex"), panel);
    makeHeading(title, 1.3);
    heading->addWidget(symbol);
    heading->addWidget(title);
    heading->addStretch(1);
    stack->addLayout(heading);

    auto* headline = wrapped(QStringLiteral("Analyse über deine bestehende ChatGPT-Anmeldung"), panel);
    makeBold(headline);
    stack->addWidget(headline);
    stack->addWidget(wrapped(QStringLiteral("Vaderuzuze nutzt eine geprüfte Codex-Version mit festgelegter "
                                            "ChatGPT-Route. Vor jeder Analyse werden Anmeldung, Kontingent und die "
                                            "abgeschalteten Erweiterungen geprüft. Eine andere Codex-Version wird "
                                            "zunächst gesperrt."),
                             panel));
    auto* scope = wrapped(QStringLiteral("Aktiviere KI für jeden gewünschten Eingangsordner ausdrücklich unter "
                                         "Überwachte Ordner. Übertragen wird nur ein begrenzter Textauszug. Es gelten "
                                         "höchstens drei Analyseversuche pro Tag; Ergebnisse erscheinen zur Prüfung. Es "
                                         "gibt keinen API-Key, keinen Abrechnungswechsel und keine automatische "
                                         "Wiederholung unklarer Aufrufe."),
                          panel);
    makeSecondary(scope);
    stack->addWidget(scope);

    auto* row = new QHBoxLayout;
    button_ = new QPushButton(panel);
    button_->setObjectName(QStringLiteral("check"));
    connect(button_, &QPushButton::clicked, this, &AnalysisConnectionView::check);
    row->addWidget(button_);
    row->addStretch(1);
    stack->addLayout(row);

    resultLabel_ = selectableLabel(QString(), panel);
    resultLabel_->setObjectName(QStringLiteral("result"));
    resultLabel_->setWordWrap(true);
    makeSmall(resultLabel_);
    stack->addWidget(resultLabel_);

    auto* experimental = wrapped(QStringLiteral("Experimentelle Integration: Der erfolgreiche lokale Nachweis ist "
                                                "keine offizielle Produktionsfreigabe. Die lokale Ablage funktioniert "
                                                "auch ohne KI."),
                                 panel);
    makeSmall(experimental);
    makeSecondary(experimental);
    stack->addWidget(experimental);
    stack->addStretch(1);
    // Gives the button its first text and hides the result line, which has nothing to show yet.
    render();
}

void AnalysisConnectionView::check() {
    // One check at a time: the flag is cleared only by the outcome's arrival on the main thread.
    if (checking_) return;
    // The earlier outcome stays until this check has its own.
    checking_ = true;
    render();
    // The factory is called here, before the job is queued, so only the blocking check itself
    // leaves the main thread.
    ConnectionCheck run = checks_();
    // The pool thread merely carries this pointer along; it is tested and followed on the main
    // thread, where the view is also destroyed. The outcome is therefore posted to the application
    // object, which does not depend on the view.
    QPointer<AnalysisConnectionView> self(this);
    QThreadPool::globalInstance()->start([self, run = std::move(run)] {
        const QString outcome = outcomeText(run());
        // Nothing cancels a check: a screen left meanwhile hears nothing.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, outcome] {
                if (!self) return;
                self->result_ = outcome;
                self->checking_ = false;
                self->render();
            },
            Qt::QueuedConnection);
    });
}

// Derives the button and the result line from the two fields alone, so it can be called after any
// change of them. An absent result hides the label, so it takes no room in the layout.
void AnalysisConnectionView::render() {
    button_->setText(checking_ ? QStringLiteral("Verbindung wird geprüft…")
                               : QStringLiteral("Verbindungsstatus prüfen"));
    button_->setEnabled(!checking_);
    resultLabel_->setText(result_.value_or(QString()));
    resultLabel_->setVisible(result_.has_value());
}

}  // namespace vaderuzuze::ui
