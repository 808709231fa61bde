#pragma once
// What a screen shows in place of a list that has nothing to show: a
// symbol, a title and a short description, centred.
#include <QString>
#include <QWidget>

#include <string>

class QLabel;

namespace vaderuzuze::ui {

class ContentUnavailableView final : public QWidget {
    Q_OBJECT

public:
    explicit ContentUnavailableView(QWidget* parent = nullptr);

    void show(const QString& title, const std::string& symbol, const QString& description);

    QString title() const;
    const std::string& symbol() const noexcept { return symbol_; }
    QString description() const;

private:
    QLabel* image_ = nullptr;
    QLabel* title_ = nullptr;
    QLabel* description_ = nullptr;
    std::string symbol_;
};

}  // namespace vaderuzuze::ui
