#pragma once
// A screen of a chosen size for the tests that depend on it. The offscreen
// platform takes its screens from a configuration file
// ("offscreen:configfile=<file>", a "screens" array); a program has one
// platform for its life, so such tests run this program again as a child
// on the screen they ask for.
#include <QApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSize>
#include <QString>

#include <optional>
#include <string>

#include "support_testing/temporary_folder.hpp"

namespace vaderuzuze::testing {

inline constexpr const char* kAskedScreen = "VZ_OFFSCREEN_SCREEN";

// The size of the screen this run was started on; none in an ordinary run.
inline std::optional<QSize> askedScreen() {
    const QStringList size = qEnvironmentVariable(kAskedScreen).split(QLatin1Char('x'));
    if (size.size() != 2) return std::nullopt;
    return QSize(size[0].toInt(), size[1].toInt());
}

// Writes the offscreen platform's configuration of one screen of `size`,
// as its defaults are otherwise (96 dots per inch, frames around windows),
// into `file`; the platform's name with it, to go in QT_QPA_PLATFORM, or
// nothing where the file could not be written.
inline QString offscreenWithScreen(QSize size, const std::string& file) {
    QJsonObject screen{{"name", "Bildschirm"},  {"x", 0},          {"y", 0},
                       {"width", size.width()}, {"height", size.height()}, {"logicalDpi", 96},
                       {"logicalBaseDpi", 96},  {"dpr", 1}};
    QJsonObject configuration{{"synchronousWindowSystemEvents", false},
                              {"windowFrameMargins", true},
                              {"screens", QJsonArray{screen}}};
    QFile written(QString::fromStdString(file));
    if (!written.open(QIODevice::WriteOnly) || written.write(QJsonDocument(configuration).toJson()) < 0) return {};
    return QStringLiteral("offscreen:configfile=") + written.fileName();
}

struct ScreenRun {
    bool ended = false;
    int exitCode = -1;
    std::string output;
};

// Runs the tests `filter` names in a child of this program whose offscreen
// platform has one screen of `size`.
inline ScreenRun runOnScreen(QSize size, const QString& filter) {
    support::testing::TemporaryFolder folder;
    const QString platform = offscreenWithScreen(size, folder / "screen.json");
    if (platform.isEmpty()) return {false, -1, "the screen's configuration could not be written"};

    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The child runs every test the filter names, wherever this run is one
    // shard of many.
    environment.remove(QStringLiteral("GTEST_TOTAL_SHARDS"));
    environment.remove(QStringLiteral("GTEST_SHARD_INDEX"));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), platform);
    environment.insert(QString::fromLatin1(kAskedScreen),
                       QStringLiteral("%1x%2").arg(size.width()).arg(size.height()));
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=") + filter});
    ScreenRun run;
    if (!child.waitForStarted(10000)) return {false, -1, "the child did not start"};
    // Generous: the child files real documents on a busy machine.
    run.ended = child.waitForFinished(300000);
    if (!run.ended) {
        child.kill();
        child.waitForFinished(5000);
    }
    run.output = child.readAll().toStdString();
    run.exitCode = child.exitStatus() == QProcess::NormalExit ? child.exitCode() : -1;
    return run;
}

}  // namespace vaderuzuze::testing
