#include "host/qt/fonts.h"

#include <QFontDatabase>
#include <QString>

namespace host::qt {
namespace {

// Metric-compatible stand-ins that Debian installs where fontconfig does
// not look for them.
struct StandIn {
  const char* family;
  const char* files[2];
};
constexpr StandIn kStandIns[] = {
    {"Tahoma", {"/usr/share/wine/fonts/tahoma.ttf", "/usr/share/wine/fonts/tahomabd.ttf"}},
};

void MakeAvailable(const QString& family) {
  if (QFontDatabase::hasFamily(family)) return;
  for (const StandIn& stand_in : kStandIns) {
    if (family.compare(QLatin1String(stand_in.family), Qt::CaseInsensitive) != 0) continue;
    for (const char* file : stand_in.files) QFontDatabase::addApplicationFont(QString::fromLatin1(file));
  }
}

}  // namespace

QFont MakeFont(const Font& font) {
  const QString family = QString::fromUtf8(font.family.data(), qsizetype(font.family.size()));
  MakeAvailable(family);
  QFont result(family);
  result.setStyleHint(QFont::SansSerif);
  result.setPointSizeF(font.points);
  result.setBold(font.bold);
  return result;
}

}  // namespace host::qt
