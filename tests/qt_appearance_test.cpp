// The Qt host's text and pictures as drawn, on the offscreen platform:
// texts in Tahoma (or its metric twin) take the room the layout gives them,
// bold text is visibly heavier than regular, and the pictures are shown
// without loading an image decoder.
#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QPainter>
#include <QtTest>

#include "host/qt/controls.h"
#include "host/qt/qt_host.h"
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

// How much ink a drawing holds: the summed difference of its pixels from
// the navy background, in fully inked pixels.
double Ink(const QImage& image) {
  const QColor navy = ToQColor(design::kNavy);
  double ink = 0;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      const QColor pixel = image.pixelColor(x, y);
      ink += (std::abs(pixel.red() - navy.red()) + std::abs(pixel.green() - navy.green()) +
              std::abs(pixel.blue() - navy.blue())) /
             (3.0 * 255);
    }
  }
  return ink;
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

  void boldTextIsHeavierThanRegular_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("index");
    QTest::newRow("an entry") << "LabIns" << 4;
    QTest::newRow("the heading") << "Label1" << -1;
  }
  void boldTextIsHeavierThanRegular() {
    QFETCH(QString, name);
    QFETCH(int, index);
    QLabel* bold = Label(name, index);
    QVERIFY(bold && bold->font().bold());
    // The same words at the same size, regular.
    QLabel regular(bold->text(), host_->window());
    QFont font = bold->font();
    font.setBold(false);
    regular.setFont(font);
    regular.setPalette(bold->palette());
    regular.adjustSize();
    const double heavy = Ink(DrawnAlone(bold));
    const double light = Ink(DrawnAlone(&regular));
    QVERIFY(light > 0);
    QVERIFY2(heavy >= 1.25 * light, qPrintable(QStringLiteral("bold %1, regular %2").arg(heavy).arg(light)));
  }
};

QTEST_MAIN(QtAppearanceTest)
#include "qt_appearance_test.moc"
