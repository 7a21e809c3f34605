// The widgets that realize pictures, lines and rectangles. Labels are
// plain QLabels.
#pragma once

#include <QPixmap>
#include <QWidget>

namespace host::qt {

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
