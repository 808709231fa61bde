#include <QApplication>

#include <cstdio>
#include <exception>
#include <memory>

#include "app_updater/relaunch.hpp"
#include "support/heap_reuse.hpp"
#include "ui/inspector/inspector_work_folder.hpp"
#include "ui/shell/application_update_framework.hpp"
#include "ui/shell/single_instance.hpp"
#include "ui/shell/vaderuzuze_app.hpp"

int main(int argc, char** argv) {
    // Reading, OCR and compression work through page pictures of several
    // MiB, one page after another.
    support::keepLargeBlocksForReuse();
    QApplication application(argc, argv);
    vaderuzuze::ui::prepareApplication(application);

    std::unique_ptr<vaderuzuze::ui::SingleInstance> instance;
    try {
        instance = std::make_unique<vaderuzuze::ui::SingleInstance>();
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "%s\n", failure.what());
        return 1;
    }
    // The running instance has been asked to show its window.
    if (instance->role() == vaderuzuze::ui::SingleInstance::Role::later) return 0;

    // What inspectors that ended without their clean-up left in the
    // temporary folder goes; a live one holds its folder locked.
    vaderuzuze::ui::removeInspectorLeftovers();
    vaderuzuze::ui::VaderuzuzeApp app;
    QObject::connect(instance.get(), &vaderuzuze::ui::SingleInstance::showRequested, &app,
                     &vaderuzuze::ui::VaderuzuzeApp::showMainWindow);
    // An installed update asks for the quit through the delegate's gate;
    // only a granted quit relaunches.
    vaderuzuze::ui::setUpdateQuit([&app] {
        const bool quitting = !app.delegate().quitRefusal();
        app.delegate().requestQuit();
        return quitting;
    });
    app.showMainWindow();
    const int status = application.exec();
    // The coordinator has stopped; the new instance waits for this one's
    // lock before it takes over.
    app_updater::relaunchIfArmed();
    return status;
}
