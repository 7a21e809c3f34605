/*
 * Sizes and paints text by laying it out afresh each time, keeping no layout between calls. One
 * routine breaks the lines for both measuring and painting, so the height reported for a width is
 * the height the paint takes at that width. The size hint first settles a width from the text and
 * the screen, then asks for the height at it.
 */
#include "host/qt/wrapped_text.h"

#include <QPainter>
#include <QScreen>
#include <QTextLayout>
#include <algorithm>
#include <cmath>

namespace host::qt {

WrappedText::WrappedText(const QString& text, QWidget* parent) : QLabel(parent), shown_(text) {
  // QTextLayout breaks a line at U+2028 but not at a line feed, so the drawn copy gets separators
  // while QLabel keeps the original.
  shown_.replace(QLatin1Char('\n'), QChar::LineSeparator);
  setTextFormat(Qt::PlainText);
  setText(text);
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
}

int WrappedText::Layout(QTextLayout& layout, int width) const {
  QTextOption option;
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout.setText(shown_);
  layout.setFont(font());
  layout.setTextOption(option);
  qreal height = 0;
  layout.beginLayout();
  for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
    line.setLineWidth(std::max(width, 1));
    line.setPosition(QPointF(0, height));
    height += line.height();
  }
  layout.endLayout();
  // Rounded up, so that lines adding up to 40.2 pixels get 41 and the last is not clipped.
  return int(std::ceil(height));
}

int WrappedText::heightForWidth(int width) const {
  QTextLayout layout;
  return Layout(layout, width);
}

// As wide as the longest line, but no wider than half the screen; wider
// again, up to what leaves room for the box's icon and frame, if the text
// would otherwise be taller than most of the screen.
int WrappedText::PreferredWidth() const {
  const QFontMetrics metrics(font());
  int natural = 0;
  for (const QString& line : shown_.split(QChar::LineSeparator)) {
    natural = std::max(natural, metrics.horizontalAdvance(line));
  }
  const QScreen* shown_on = screen();
  if (shown_on == nullptr) return natural;
  const QRect area = shown_on->availableGeometry();
  const int widest = area.width() - 120;
  int width = std::min(natural, area.width() / 2);
  while (width < widest && heightForWidth(width) > area.height() * 2 / 3) width += area.width() / 16;
  // The last step may pass the longest line: 800 grown to 900 for a line of 850 comes back to 850.
  return std::min(width, std::max(natural, 1));
}

QSize WrappedText::sizeHint() const {
  const int width = PreferredWidth();
  return {width, heightForWidth(width)};
}

QSize WrappedText::minimumSizeHint() const { return sizeHint(); }

void WrappedText::paintEvent(QPaintEvent*) {
  QTextLayout layout;
  Layout(layout, width());
  QPainter painter(this);
  painter.setPen(palette().color(QPalette::WindowText));
  layout.draw(&painter, QPointF(0, 0));
}

}  // namespace host::qt
