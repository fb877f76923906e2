/*
 * Sets the application-wide font and Qt's translation, paints the folder icon, and frames a view
 * according to its focus. The two set-up functions act on the running QApplication, so it must
 * exist first; main calls them before it builds the window. The icon needs no image file: one
 * drawing is rendered at each size, and the disabled picture is derived from that rendering.
 */
#include "app/window/Appearance.h"

#include <QApplication>
#include <QCoreApplication>
#include <QImage>
#include <QLibraryInfo>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QTranslator>
#include <QWidget>

namespace window {

QFont ProgramFont() {
    QFont font(QStringLiteral("WenQuanYi Micro Hei"), 9);
    font.setStyleHint(QFont::SansSerif);
    return font;
}

void UseProgramFont() { QApplication::setFont(ProgramFont()); }

bool UseQtTranslation() {
    // A child of the application: it lives as long as Qt looks the texts up.
    auto* translator = new QTranslator(QCoreApplication::instance());
    // A translator that failed to load is deleted here, or it would stay a useless child of the
    // application until exit.
    if (!translator->load(QStringLiteral("qt_zh_TW"), QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        delete translator;
        return false;
    }
    QCoreApplication::installTranslator(translator);
    return true;
}

namespace {

QImage FolderImage(int size) {
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // The paths below use a 16-unit square. At size 32 the factor is 2, so the edge at 1.5 lands
    // on pixel 3 and the outline is 2 pixels wide.
    p.scale(size / 16.0, size / 16.0);
    const QColor outline(0x80, 0x60, 0x10);
    // The folder's back with its tab.
    QPainterPath back;
    back.moveTo(1.5, 3.5);
    back.lineTo(6.0, 3.5);
    back.lineTo(7.5, 5.0);
    back.lineTo(13.5, 5.0);
    back.lineTo(13.5, 13.5);
    back.lineTo(1.5, 13.5);
    back.closeSubpath();
    p.setPen(QPen(outline, 1.0));
    p.setBrush(QColor(0xE8, 0xB8, 0x40));
    p.drawPath(back);
    // The open front flap, tilted to the right.
    QPainterPath front;
    front.moveTo(3.5, 7.5);
    front.lineTo(15.0, 7.5);
    front.lineTo(13.0, 13.5);
    front.lineTo(1.5, 13.5);
    front.closeSubpath();
    p.setBrush(QColor(0xFF, 0xD8, 0x60));
    p.drawPath(front);
    return image;
}

// The same picture in light greys, as a disabled button shows it.
QImage Greyed(const QImage& image) {
    // Without premultiplied alpha, grey and alpha can be set independently of each other.
    QImage out = image.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < out.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < out.width(); ++x) {
            // Squeezes 0..255 into 128..255: black gives 128, white 128 + 127 = 255. An opaque
            // pixel's alpha drops to 170.
            const int grey = 128 + qGray(line[x]) / 2;
            line[x] = qRgba(grey, grey, grey, qAlpha(line[x]) * 2 / 3);
        }
    }
    return out;
}

}  // namespace

QIcon OpenFileIcon() {
    QIcon icon;
    for (int size : {16, 32}) {
        const QImage image = FolderImage(size);
        icon.addPixmap(QPixmap::fromImage(image), QIcon::Normal);
        icon.addPixmap(QPixmap::fromImage(Greyed(image)), QIcon::Disabled);
    }
    return icon;
}

void ShowFocusFrame(QWidget* view) {
    const QString self = QStringLiteral("#") + view->objectName();
    // Replaces any style sheet the view had before.
    view->setStyleSheet(self + QStringLiteral(" { border: 2px solid palette(mid); } ") + self +
                        QStringLiteral(":focus { border: 2px solid palette(highlight); }"));
}

}  // namespace window
