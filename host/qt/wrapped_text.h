// Plain text that wraps between words where it can and anywhere where it
// must, so that a long path with no space in it is shown whole rather than
// cut off at the edge. A QLabel only wraps between words; this one is a
// QLabel all the same, holding the text as it is, so that screen readers
// find and read it as the label it is.
#pragma once

#include <QLabel>
#include <QString>

class QTextLayout;

namespace host::qt {

class WrappedText : public QLabel {
 public:
  WrappedText(const QString& text, QWidget* parent);

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  // Lays the text out `width` wide; returns the height it takes.
  int Layout(QTextLayout& layout, int width) const;
  int PreferredWidth() const;

  QString shown_;  // the text with its line feeds as line separators
};

}  // namespace host::qt
