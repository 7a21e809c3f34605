#include "host/qt/artwork.h"

#include <QResource>

namespace host::qt {
namespace {

const char* ResourcePath(Artwork artwork) {
  switch (artwork) {
    case Artwork::WindowIcon: return ":/artwork/icon.raw";
    case Artwork::HandPointer: return ":/artwork/hand.raw";
    case Artwork::BulletInactive: return ":/artwork/bullet_inactive.raw";
    case Artwork::BulletActive: return ":/artwork/bullet_active.raw";
    case Artwork::ProductLogo: return ":/artwork/logo_product.raw";
    case Artwork::MakerLogo: return ":/artwork/logo_maker.raw";
    case Artwork::None: break;
  }
  return nullptr;
}

// A picture as assets/predecode.sh leaves it: width, height, hot spot x
// and y as 16-bit little-endian numbers, then 32-bit pixels.
struct Pixels {
  QImage image;
  QPoint hot_spot;
};

Pixels Read(Artwork artwork) {
  const char* path = ResourcePath(artwork);
  if (!path) return {};
  const QResource resource(QString::fromLatin1(path));
  // Stored uncompressed: the data lies in the program's own image.
  if (!resource.isValid() || resource.compressionAlgorithm() != QResource::NoCompression) return {};
  const uchar* data = resource.data();
  const qint64 size = resource.size();
  constexpr int kHeader = 8;
  if (!data || size < kHeader) return {};
  const auto word = [data](int at) { return int(data[at]) | int(data[at + 1]) << 8; };
  const int width = word(0);
  const int height = word(2);
  if (width == 0 || height == 0 || size != kHeader + qint64(width) * height * 4) return {};
  // Read-only data used in place: nothing is copied until Qt converts it.
  return {QImage(data + kHeader, width, height, width * 4, QImage::Format_ARGB32), QPoint(word(4), word(6))};
}

}  // namespace

QPixmap LoadPicture(Artwork artwork) {
  // Through QImage: a pixmap loaded by name would go into Qt's pixmap
  // cache, whose clean-up timer would wake the idle launcher.
  const QImage image = Read(artwork).image;
  return image.isNull() ? QPixmap() : QPixmap::fromImage(image);
}

QCursor HandCursor() {
  const Pixels hand = Read(Artwork::HandPointer);
  if (hand.image.isNull()) return QCursor(Qt::PointingHandCursor);
  return QCursor(QPixmap::fromImage(hand.image), hand.hot_spot.x(), hand.hot_spot.y());
}

}  // namespace host::qt
