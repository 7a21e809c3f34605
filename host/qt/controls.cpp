#include "host/qt/controls.h"

#include <QPainter>
#include <QStyle>
#include <cmath>

#include "host/qt/fonts.h"

namespace host::qt {

// Under a scale factor Qt draws glyphs made for the unscaled size through a
// scaling transform, and the weight it adds to a face it emboldens is then
// that of the unscaled size: bold fades as the scale grows. Drawn at the
// device's own size, the added weight is that of the size drawn. Qt hints
// no glyphs under a scale factor, whereas at scale 1 hinting rounds the
// emboldened stems up to whole pixels; an overstrike of a hundredth of the
// size makes up for that.
void TextLabel::paintEvent(QPaintEvent* event) {
  const qreal scale = devicePixelRatioF();
  if (scale == 1) {
    QLabel::paintEvent(event);
    return;
  }
  QPainter painter(this);
  painter.scale(1 / scale, 1 / scale);
  // From a whole device pixel, as at scale 1, rather than blurred across two.
  const QPointF origin = painter.deviceTransform().map(QPointF());
  painter.translate(std::round(origin.x()) - origin.x(), std::round(origin.y()) - origin.y());
  QFont font = this->font();
  font.setPointSizeF(font.pointSizeF() * scale);
  painter.setFont(font);
  const QRect room(QPoint(), (QSizeF(size()) * scale).toSize());
  const int flags = int(QStyle::visualAlignment(layoutDirection(), alignment()));
  style()->drawItemText(&painter, room, flags, palette(), isEnabled(), text(), foregroundRole());
  if (Emboldened(font)) {
    painter.translate(QFontInfo(font).pixelSize() / 100.0, 0);
    style()->drawItemText(&painter, room, flags, palette(), isEnabled(), text(), foregroundRole());
  }
}

void PictureWidget::setPicture(const QPixmap& picture) {
  picture_ = picture;
  update();
}

void PictureWidget::paintEvent(QPaintEvent*) {
  if (picture_.isNull()) return;
  QPainter painter(this);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  painter.drawPixmap(rect(), picture_);
}

FillWidget::FillWidget(QWidget* parent, const QColor& colour) : QWidget(parent), colour_(colour) {}

void FillWidget::paintEvent(QPaintEvent*) { QPainter(this).fillRect(rect(), colour_); }

}  // namespace host::qt
