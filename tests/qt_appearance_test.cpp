// The Qt host's text and pictures as drawn, on the offscreen platform:
// texts in Tahoma (or its metric twin) take the room the layout gives them,
// bold text is visibly heavier than regular at every scale factor, and the
// pictures are shown without loading an image decoder.
#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QPainter>
#include <QScreen>
#include <QtTest>

#include "host/qt/controls.h"
#include "host/qt/qt_host.h"
#include "tests/qt_wait.h"
#include "window/design.h"
#include "window/for_sep.h"

namespace {

using design::Find;

QColor ToQColor(host::Colour colour) { return QColor(colour.red, colour.green, colour.blue); }

// `label` drawn alone on the window's navy.
QImage DrawnAlone(QLabel* label) {
  QImage image(label->size(), QImage::Format_RGB32);
  image.fill(ToQColor(design::kNavy));
  label->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
  return image;
}

// The columns from the label's left edge to its last inked one.
int InkWidth(const QImage& image) {
  const QRgb navy = ToQColor(design::kNavy).rgb();
  for (int x = image.width(); x-- > 0;) {
    for (int y = 0; y < image.height(); ++y) {
      if (image.pixel(x, y) != navy) return x + 1;
    }
  }
  return 0;
}

// The ink of a text in a window's picture, and its width.
struct Inked {
  double ink = 0;  // the summed green channel, in fully inked pixels
  int width = 0;   // from the first inked column to the last
  double PerColumn() const { return ink / width; }
};

// The text drawn in `area` (in the window's coordinates) of a window's
// picture taken at `scale`. The entries and labels are grey or white on
// navy, whose green is 0.
Inked InkedText(const QImage& picture, const QRect& area, double scale) {
  const QRect pixels = QRectF(QPointF(area.topLeft()) * scale, QSizeF(area.size()) * scale).toAlignedRect();
  Inked inked;
  int first = -1;
  int last = -1;
  for (int x = pixels.left(); x <= pixels.right() && x < picture.width(); ++x) {
    double column = 0;
    for (int y = pixels.top(); y <= pixels.bottom() && y < picture.height(); ++y) {
      column += qGreen(picture.pixel(x, y)) / 255.0;
    }
    if (column == 0) continue;
    if (first < 0) first = x;
    last = x;
    inked.ink += column;
  }
  inked.width = first < 0 ? 0 : last - first + 1;
  return inked;
}

// The offscreen platform's screen at a scale factor.
QScreen* ScreenAt(double scale) {
  for (QScreen* screen : QGuiApplication::screens()) {
    if (qFuzzyCompare(screen->devicePixelRatio(), scale)) return screen;
  }
  return nullptr;
}

// The shared objects mapped into this process.
QString MappedFiles() {
  QFile maps(QStringLiteral("/proc/self/maps"));
  return maps.open(QIODevice::ReadOnly) ? QString::fromLatin1(maps.readAll()) : QString();
}

}  // namespace

class QtAppearanceTest : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<host::qt::QtHost> host_;
  std::unique_ptr<ForSep> form_;

  QLabel* Label(const QString& name, int index) const {
    return qobject_cast<QLabel*>(host_->control(Find(name.toStdString(), index)));
  }

 private slots:
  void init() {
    host_ = std::make_unique<host::qt::QtHost>();
    form_ = std::make_unique<ForSep>(*host_);
    host_->Realize(design::kForSep, *form_);
    host_->ShowCentred();
    QVERIFY(QTest::qWaitForWindowExposed(host_->window()));
  }
  void cleanup() {
    form_.reset();
    host_.reset();
  }

  // First, before anything else in this process could have loaded them.
  void picturesNeedNoImageDecoder() {
    const QString mapped = MappedFiles();
    QVERIFY(!mapped.isEmpty());
    QVERIFY2(!mapped.contains(QStringLiteral("/imageformats/")), "an image format plugin is loaded");
    QVERIFY2(!mapped.contains(QStringLiteral("libjpeg")), "libjpeg is loaded");
    for (host::ControlId id = 0; id < design::kControls.size(); ++id) {
      if (design::kControls[id].kind != host::ControlKind::Picture) continue;
      auto* picture = static_cast<host::qt::PictureWidget*>(host_->control(id));
      QVERIFY2(!picture->picture().isNull(), picture->objectName().toUtf8());
    }
    QVERIFY(!host_->window()->windowIcon().isNull());
    QCOMPARE(Label(QStringLiteral("LabIns"), 0)->cursor().shape(), Qt::BitmapCursor);
  }

  void textsTakeTheRoomTheLayoutGives_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("index");
    // The texts whose words the layout gives in full.
    QTest::newRow("Salir") << "LabIns" << 4;
    QTest::newRow("Solo Librerias") << "LabIns" << 3;
    QTest::newRow("the instruction line") << "Label4" << -1;
    QTest::newRow("the version") << "Label5" << -1;
  }
  void textsTakeTheRoomTheLayoutGives() {
    QFETCH(QString, name);
    QFETCH(int, index);
    QLabel* label = Label(name, index);
    QVERIFY(label);
    // The test command installs the metric twin (fonts-wine).
    QVERIFY2(QFontInfo(label->font()).family().contains(QStringLiteral("Tahoma")),
             qPrintable(QFontInfo(label->font()).family()));
    const int drawn = InkWidth(DrawnAlone(label));
    const int layout = design::kControls[Find(name.toStdString(), index)].width;
    QVERIFY2(std::abs(drawn - layout) <= layout / 10.0,
             qPrintable(QStringLiteral("drawn %1 px wide, the layout gives %2").arg(drawn).arg(layout)));
  }

  // Bold keeps its weight at the scale factors desktops use, fractional
  // ones too: the offscreen platform has a screen at each (the test's
  // configuration file), and the window moves from screen to screen as
  // between monitors. Against a regular text of the layout the figure is
  // green ink per pixel of text width; against the same words in the
  // regular face, all their ink.
  void boldTextIsHeavierThanRegular_data() {
    QTest::addColumn<double>("scale");
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("reference");  // a regular label, or none: its own words
    for (const double scale : {1.0, 1.25, 1.5, 2.0}) {
      const QByteArray at = " at " + QByteArray::number(scale);
      QTest::newRow("an entry against the brand line" + at) << scale << "LabIns" << 3 << "Label6";
      QTest::newRow("an entry against its words regular" + at) << scale << "LabIns" << 4 << "";
      QTest::newRow("the heading against its words regular" + at) << scale << "Label1" << -1 << "";
    }
  }
  void boldTextIsHeavierThanRegular() {
    QFETCH(double, scale);
    QFETCH(QString, name);
    QFETCH(int, index);
    QFETCH(QString, reference);
    QWidget* window = host_->window();
    QScreen* screen = ScreenAt(scale);
    QVERIFY2(screen, "no screen at that scale: see the test's QT_QPA_PLATFORM");
    const QSize size = window->size();
    window->move(screen->geometry().topLeft() + QPoint(20, 20));
    WAIT_COMPARE(window->screen(), screen);
    QCOMPARE(window->devicePixelRatioF(), scale);
    // Qt keeps the window's size in device pixels when the screen's factor
    // comes from its DPI; a desktop keeps it in logical pixels, as here.
    window->resize(size);
    WAIT_COMPARE(window->size(), size);

    QLabel* bold = Label(name, index);
    QVERIFY(bold && bold->font().bold());
    const Inked heavy = InkedText(window->grab().toImage(), bold->geometry(), scale);
    double ratio = 0;
    if (reference.isEmpty()) {
      // The same words at the same size, regular, in the same label.
      const QFont font = bold->font();
      QFont regular = font;
      regular.setBold(false);
      bold->setFont(regular);
      const Inked light = InkedText(window->grab().toImage(), bold->geometry(), scale);
      bold->setFont(font);
      QVERIFY(light.ink > 0);
      ratio = heavy.ink / light.ink;
    } else {
      QLabel* label = Label(reference, -1);
      QVERIFY(label && !label->font().bold());
      const Inked light = InkedText(window->grab().toImage(), label->geometry(), scale);
      QVERIFY(light.width > 0 && light.ink > 0);
      ratio = heavy.PerColumn() / light.PerColumn();
    }
    QVERIFY2(ratio >= 1.30, qPrintable(QStringLiteral("bold against regular: %1").arg(ratio)));
    // The weight comes without widening: an entry takes the room the
    // layout gives it, scaled.
    if (name == QStringLiteral("LabIns")) {
      const double room = design::kControls[Find(name.toStdString(), index)].width * scale;
      QVERIFY2(
          std::abs(heavy.width - room) <= room / 10,
          qPrintable(QStringLiteral("drawn %1 px wide, the layout gives %2").arg(heavy.width).arg(room)));
    }
  }
};

QTEST_MAIN(QtAppearanceTest)
#include "qt_appearance_test.moc"
