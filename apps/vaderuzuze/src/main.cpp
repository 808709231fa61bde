#include <QApplication>
#include <QMainWindow>

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QApplication::setOrganizationName("Vaderuzuze");
    QApplication::setApplicationName("Vaderuzuze");
    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Vaderuzuze"));
    window.resize(960, 640);
    window.show();
    return application.exec();
}
