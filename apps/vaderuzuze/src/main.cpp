#include <QApplication>

#include <cstdio>
#include <exception>
#include <memory>

#include "ui/single_instance.hpp"
#include "ui/vaderuzuze_app.hpp"

int main(int argc, char** argv) {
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

    vaderuzuze::ui::VaderuzuzeApp app;
    QObject::connect(instance.get(), &vaderuzuze::ui::SingleInstance::showRequested, &app,
                     &vaderuzuze::ui::VaderuzuzeApp::showMainWindow);
    app.showMainWindow();
    return application.exec();
}
