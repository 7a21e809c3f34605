// The widgets that realize labels, pictures, lines and rectangles.
#pragma once

#include <QLabel>
#include <QPixmap>
#include <QWidget>

namespace host::qt {

// A label of one line of plain text. Under a scale factor it is drawn in
// the device's own pixels, so that bold keeps its weight at every scale.
class TextLabel : public QLabel {
 public:
  using QLabel::QLabel;

 protected:
  void paintEvent(QPaintEvent* event) override;
};

// Shows its picture stretched to its own size, transparency kept.
class PictureWidget : public QWidget {
 public:
  using QWidget::QWidget;
  void setPicture(const QPixmap& picture);
  const QPixmap& picture() const { return picture_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QPixmap picture_;
};

// A solid block of colour: a filled rectangle, or a straight line, which is
// a block of its width along its length.
class FillWidget : public QWidget {
 public:
  FillWidget(QWidget* parent, const QColor& colour);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QColor colour_;
};

}  // namespace host::qt
