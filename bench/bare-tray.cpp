// bare-tray: the smallest Qt Widgets tray program with a popup, the yardstick bench/app-footprint
// measures the application against. Its popup is a frameless window shown when the icon is clicked.

#include <QApplication>
#include <QLabel>
#include <QSystemTrayIcon>
#include <QVBoxLayout>
#include <QWidget>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    QWidget popup(nullptr, Qt::Popup);
    auto *layout = new QVBoxLayout(&popup);
    layout->addWidget(new QLabel(QStringLiteral("A bare tray program")));
    QSystemTrayIcon icon;
    QPixmap pixmap(22, 22);
    pixmap.fill(Qt::gray);
    icon.setIcon(QIcon(pixmap));
    icon.setToolTip(QStringLiteral("bare-tray"));
    QObject::connect(&icon, &QSystemTrayIcon::activated, &popup, [&popup, &icon] {
        popup.move(icon.geometry().bottomLeft());
        popup.setVisible(!popup.isVisible());
    });
    icon.show();
    return app.exec();
}
