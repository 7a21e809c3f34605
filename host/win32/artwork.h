// The artwork embedded as bitmap resources, decoded at build time
// (assets/predecode.sh): loading needs neither COM nor an image codec.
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
  // 32 bits a pixel with alpha (transparent where black and alpha 0, so
  // the pixels are premultiplied); otherwise opaque.
  bool alpha = false;
};

// One picture per artwork, loaded once and released on destruction.
class Pictures {
 public:
  Pictures() = default;
  Pictures(const Pictures&) = delete;
  Pictures& operator=(const Pictures&) = delete;
  ~Pictures();

  // Loads every picture resource of `instance`.
  void Load(HINSTANCE instance);
  const Picture& Get(Artwork artwork) const;

 private:
  std::array<Picture, 7> pictures_{};
};

// Draws `picture` stretched to `rect` of `target`; `scratch` is a memory
// device context to select the picture into.
void DrawPicture(HDC target, HDC scratch, const RECT& rect, const Picture& picture);

}  // namespace host::win32
