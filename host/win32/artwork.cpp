/*
 * Loads bitmap resources into a table indexed by the Artwork value and draws them scaled with GDI.
 * A slot that has no resource, or whose resource fails to load, stays an empty Picture, which
 * drawing skips. The table owns the bitmaps and lends out references to its entries.
 */
#include "host/win32/artwork.h"

namespace host::win32 {
namespace {

int ResourceId(Artwork artwork) {
  switch (artwork) {
    case Artwork::BulletInactive: return INSTALAR_BULLET_INACTIVE;
    case Artwork::BulletActive: return INSTALAR_BULLET_ACTIVE;
    case Artwork::ProductLogo: return INSTALAR_LOGO_PRODUCT;
    case Artwork::MakerLogo: return INSTALAR_LOGO_MAKER;
    default: return 0;  // the icon and pointer are loaded as such
  }
}

Picture LoadBitmapResource(HINSTANCE instance, int id) {
  // A section keeps the resource's own pixel format, alpha included.
  auto* bitmap = static_cast<HBITMAP>(
      LoadImageW(instance, MAKEINTRESOURCEW(id), IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION));
  if (!bitmap) return {};
  DIBSECTION section{};
  // GetObjectW fills a whole DIBSECTION only for a section bitmap; a smaller count means that not
  // all of it was set.
  if (GetObjectW(bitmap, sizeof section, &section) != sizeof section) {
    DeleteObject(bitmap);
    return {};
  }
  const BITMAP& info = section.dsBm;
  return {bitmap, info.bmWidth, info.bmHeight < 0 ? -info.bmHeight : info.bmHeight, info.bmBitsPixel == 32};
}

}  // namespace

Pictures::~Pictures() {
  for (Picture& picture : pictures_) {
    if (picture.bitmap) DeleteObject(picture.bitmap);
  }
}

void Pictures::Load(HINSTANCE instance) {
  for (std::size_t slot = 0; slot < pictures_.size(); ++slot) {
    const int id = ResourceId(static_cast<Artwork>(slot));
    if (id != 0) pictures_[slot] = LoadBitmapResource(instance, id);
  }
}

const Picture& Pictures::Get(Artwork artwork) const {
  return pictures_.at(static_cast<std::size_t>(artwork));
}

void DrawPicture(HDC target, HDC scratch, const RECT& rect, const Picture& picture) {
  if (!picture.bitmap) return;
  HGDIOBJ previous = SelectObject(scratch, picture.bitmap);
  const int width = rect.right - rect.left;
  const int height = rect.bottom - rect.top;
  if (picture.alpha) {
    // The constant 255 leaves the opacity to each pixel's own alpha.
    const BLENDFUNCTION blend{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
    GdiAlphaBlend(target, rect.left, rect.top, width, height, scratch, 0, 0, picture.width, picture.height,
                  blend);
  } else {
    // Averaged, not sampled: the logos are drawn smaller than they are.
    const int previous_mode = SetStretchBltMode(target, HALFTONE);
    POINT origin{};
    // HALFTONE requires the brush origin to be set after the mode, or the brush can be misaligned.
    // Both are restored below, so the caller's context is unchanged.
    SetBrushOrgEx(target, 0, 0, &origin);
    StretchBlt(target, rect.left, rect.top, width, height, scratch, 0, 0, picture.width, picture.height,
               SRCCOPY);
    SetBrushOrgEx(target, origin.x, origin.y, nullptr);
    SetStretchBltMode(target, previous_mode);
  }
  // A bitmap cannot be deleted while it is selected into a device context, so the previous one
  // goes back.
  SelectObject(scratch, previous);
}

}  // namespace host::win32
