// The artwork embedded as resources, decoded with WIC into 32-bit bitmaps
// with premultiplied alpha, ready for GdiAlphaBlend.
#pragma once

#include <windows.h>

#include <array>

#include "host/design.h"
#include "host/win32/resource.h"

namespace host::win32 {

struct Picture {
  HBITMAP bitmap = nullptr;
  int width = 0;
  int height = 0;
};

// One decoded picture per artwork, loaded once and released on destruction.
class Pictures {
 public:
  Pictures() = default;
  Pictures(const Pictures&) = delete;
  Pictures& operator=(const Pictures&) = delete;
  ~Pictures();

  // Decodes every picture resource of `instance`. Needs COM.
  void Load(HINSTANCE instance);
  const Picture& Get(Artwork artwork) const;

 private:
  std::array<Picture, 7> pictures_{};
};

}  // namespace host::win32
