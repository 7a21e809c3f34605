#include "host/qt/artwork.h"

#include <QFile>
#include <QImage>

namespace host::qt {
namespace {

const char* ResourcePath(Artwork artwork) {
  switch (artwork) {
    case Artwork::WindowIcon: return ":/assets/icon.ico";
    case Artwork::HandPointer: return ":/assets/hand.cur";
    case Artwork::BulletInactive: return ":/assets/bullet_inactive.gif";
    case Artwork::BulletActive: return ":/assets/bullet_active.gif";
    case Artwork::ProductLogo: return ":/assets/logo_product.jpg";
    case Artwork::MakerLogo: return ":/assets/logo_maker.jpg";
    case Artwork::None: break;
  }
  return nullptr;
}

}  // namespace

QPixmap LoadPicture(Artwork artwork) {
  const char* path = ResourcePath(artwork);
  // Through QImage: a QPixmap loaded by file name goes into Qt's pixmap
  // cache, whose clean-up timer would wake the idle launcher.
  return path ? QPixmap::fromImage(QImage(QString::fromLatin1(path))) : QPixmap();
}

QCursor HandCursor() {
  QFile file(QString::fromLatin1(ResourcePath(Artwork::HandPointer)));
  if (!file.open(QIODevice::ReadOnly)) return QCursor(Qt::PointingHandCursor);
  QByteArray bytes = file.readAll();
  // A .cur file is an .ico file with type 2 and the hot spot where an icon
  // keeps its colour planes and bit count. Qt's reader takes icons only.
  if (bytes.size() < 22 || bytes[2] != 2) return QCursor(Qt::PointingHandCursor);
  const auto word = [&bytes](int at) {
    return int(static_cast<unsigned char>(bytes[at])) | int(static_cast<unsigned char>(bytes[at + 1])) << 8;
  };
  const int hot_x = word(10);
  const int hot_y = word(12);
  bytes[2] = 1;
  bytes[10] = 1;  // planes
  bytes[11] = 0;
  bytes[12] = 4;  // bits per pixel: 16 colours
  bytes[13] = 0;
  const QImage image = QImage::fromData(bytes, "ICO");
  if (image.isNull()) return QCursor(Qt::PointingHandCursor);
  return QCursor(QPixmap::fromImage(image), hot_x, hot_y);
}

}  // namespace host::qt
