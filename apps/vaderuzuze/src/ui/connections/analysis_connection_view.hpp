#pragma once
// The AI connection screen: what the optional analysis does, and a check
// that starts the agent afresh and runs its start-up, isolation, sign-in and
// usage checks without sending a document. The check runs off the main
// thread; the last outcome stays shown while the next check runs.
#include <QWidget>

#include <functional>
#include <optional>

#include "codex_inference/inference_error.hpp"

class QLabel;
class QPushButton;

namespace vaderuzuze::ui {

// One connection check: blocks, and returns what failed or nothing.
using ConnectionCheck = std::function<std::optional<codex_inference::InferenceError>()>;
// Makes the check for one press of the button; called on the main thread.
using ConnectionCheckFactory = std::function<ConnectionCheck()>;

class AnalysisConnectionView final : public QWidget {
    Q_OBJECT

public:
    // `checks` is adapterChecks() in the application (ui/connections/adapter_checks.hpp).
    explicit AnalysisConnectionView(ConnectionCheckFactory checks, QWidget* parent = nullptr);

    bool checking() const { return checking_; }
    const std::optional<QString>& result() const { return result_; }

private:
    void check();
    void render();

    ConnectionCheckFactory checks_;
    bool checking_ = false;
    std::optional<QString> result_;
    QPushButton* button_ = nullptr;
    QLabel* resultLabel_ = nullptr;
};

}  // namespace vaderuzuze::ui
