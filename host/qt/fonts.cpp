#include "host/qt/fonts.h"

#include <fontconfig/fontconfig.h>

#include <QFile>
#include <QFontDatabase>
#include <QFontInfo>
#include <QString>
#include <QStringList>
#include <QtEndian>
#include <iterator>
#include <string_view>

namespace host::qt {
namespace {

// Metric-compatible stand-ins that Debian installs where fontconfig does
// not look for them.
struct StandIn {
  const char* family;
  const char* regular;
  const char* bold;
};
constexpr StandIn kStandIns[] = {
    {"Tahoma", "/usr/share/wine/fonts/tahoma.ttf", "/usr/share/wine/fonts/tahomabd.ttf"},
};

// Whether fontconfig knows `family` from a file other than the stand-in's.
// Asks for that one family: listing every family would read every font's
// description at start-up.
bool SystemHas(const StandIn& stand_in) {
  FcPattern* pattern = FcPatternCreate();
  FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(stand_in.family));
  FcObjectSet* objects = FcObjectSetBuild(FC_FILE, nullptr);
  FcFontSet* fonts = FcFontList(nullptr, pattern, objects);
  bool found = false;
  for (int i = 0; fonts && i < fonts->nfont && !found; ++i) {
    FcChar8* file = nullptr;
    if (FcPatternGetString(fonts->fonts[i], FC_FILE, 0, &file) != FcResultMatch) continue;
    const auto* path = reinterpret_cast<const char*>(file);
    found = std::string_view(path) != stand_in.regular && std::string_view(path) != stand_in.bold;
  }
  if (fonts) FcFontSetDestroy(fonts);
  FcObjectSetDestroy(objects);
  FcPatternDestroy(pattern);
  return found;
}

// The stand-in's bold face has bold advances but strokes no heavier than
// the regular face. Presented as semi-bold and not bold, it is what Qt
// picks for bold text, and Qt then emboldens its outlines itself: bold
// strokes within bold advances.
QByteArray AsSemiBold(QByteArray face) {
  const auto word = [&face](qsizetype at) { return qFromBigEndian<quint16>(face.constData() + at); };
  const auto put = [&face](qsizetype at, quint16 value) { qToBigEndian(value, face.data() + at); };
  if (face.size() < 12) return {};
  const int tables = word(4);
  if (face.size() < 12 + 16 * tables) return {};
  for (int table = 0; table < tables; ++table) {
    const char* entry = face.constData() + 12 + 16 * table;
    const QByteArray tag(entry, 4);
    const qsizetype offset = qFromBigEndian<quint32>(entry + 8);
    if (tag == "head" && offset + 46 <= face.size()) {
      put(offset + 44, quint16(word(offset + 44) & 0xFFFE));  // macStyle: bold
    } else if (tag == "OS/2" && offset + 64 <= face.size()) {
      put(offset + 4, 600);                                   // usWeightClass: semi-bold
      put(offset + 62, quint16(word(offset + 62) & 0xFFDF));  // fsSelection: bold
    }
  }
  return face;
}

// The families whose bold is a stand-in's semi-bold face.
QStringList& EmboldenedFamilies() {
  static QStringList families;
  return families;
}

void AddStandIn(const StandIn& stand_in) {
  QFontDatabase::addApplicationFont(QString::fromLatin1(stand_in.regular));
  QFile bold(QString::fromLatin1(stand_in.bold));
  if (bold.open(QIODevice::ReadOnly)) {
    const QByteArray face = AsSemiBold(bold.readAll());
    if (!face.isEmpty() && QFontDatabase::addApplicationFontFromData(face) >= 0) {
      EmboldenedFamilies().append(QString::fromLatin1(stand_in.family));
    }
  }
}

void MakeAvailable(const QString& family) {
  static bool looked_for[std::size(kStandIns)] = {};
  for (std::size_t i = 0; i < std::size(kStandIns); ++i) {
    const StandIn& stand_in = kStandIns[i];
    if (looked_for[i] || family.compare(QLatin1String(stand_in.family), Qt::CaseInsensitive) != 0) continue;
    looked_for[i] = true;
    if (!SystemHas(stand_in)) AddStandIn(stand_in);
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

bool Emboldened(const QFont& font) {
  return font.bold() && EmboldenedFamilies().contains(QFontInfo(font).family(), Qt::CaseInsensitive);
}

}  // namespace host::qt
