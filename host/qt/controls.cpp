#include "host/qt/controls.h"

#include <QPainter>

namespace host::qt {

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
