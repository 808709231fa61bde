#include <QApplication>

#include "ui/application_shell.hpp"

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    vaderuzuze::ui::prepareApplication(application);

    vaderuzuze::ui::ApplicationShell shell;
    shell.window().show();
    shell.startWhenRunning();
    return application.exec();
}
