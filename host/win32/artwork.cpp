#include "host/win32/artwork.h"

#include <wincodec.h>

namespace host::win32 {
namespace {

// Defined here rather than taken from an import library, so that nothing
// links the codec DLL statically; COM finds it by its registered path.
constexpr CLSID kWicFactory = {0xcacaf262, 0x9370, 0x4615, {0xa1, 0x3b, 0x9f, 0x55, 0x39, 0xda, 0x4c, 0x0a}};
constexpr IID kWicFactoryInterface = {
    0xec5ec8a9, 0xc395, 0x4314, {0x9c, 0x77, 0x54, 0xd7, 0xa9, 0x35, 0xff, 0x70}};
constexpr GUID kPremultipliedBgra = {
    0x6fddc324, 0x4e03, 0x4bfe, {0xb1, 0x85, 0x3d, 0x77, 0x76, 0x8d, 0xc9, 0x10}};

template <typename T>
struct Released {
  T* pointer = nullptr;
  ~Released() {
    if (pointer) pointer->Release();
  }
  T* operator->() const { return pointer; }
  T** out() { return &pointer; }
};

int ResourceId(Artwork artwork) {
  switch (artwork) {
    case Artwork::BulletInactive: return INSTALAR_BULLET_INACTIVE;
    case Artwork::BulletActive: return INSTALAR_BULLET_ACTIVE;
    case Artwork::ProductLogo: return INSTALAR_LOGO_PRODUCT;
    case Artwork::MakerLogo: return INSTALAR_LOGO_MAKER;
    default: return 0;  // the icon and pointer are loaded as such
  }
}

Picture Decode(IWICImagingFactory* factory, HINSTANCE instance, int id) {
  HRSRC resource = FindResourceW(instance, MAKEINTRESOURCEW(id), MAKEINTRESOURCEW(10) /* RT_RCDATA */);
  if (!resource) return {};
  HGLOBAL loaded = LoadResource(instance, resource);
  const DWORD size = SizeofResource(instance, resource);
  auto* bytes = static_cast<BYTE*>(LockResource(loaded));
  if (!bytes || size == 0) return {};

  Released<IWICStream> stream;
  Released<IWICBitmapDecoder> decoder;
  Released<IWICBitmapFrameDecode> frame;
  Released<IWICFormatConverter> converter;
  if (FAILED(factory->CreateStream(stream.out())) || FAILED(stream->InitializeFromMemory(bytes, size)) ||
      FAILED(factory->CreateDecoderFromStream(stream.pointer, nullptr, WICDecodeMetadataCacheOnDemand,
                                              decoder.out())) ||
      FAILED(decoder->GetFrame(0, frame.out())) || FAILED(factory->CreateFormatConverter(converter.out())) ||
      FAILED(converter->Initialize(frame.pointer, kPremultipliedBgra, WICBitmapDitherTypeNone, nullptr, 0,
                                   WICBitmapPaletteTypeCustom))) {
    return {};
  }
  UINT width = 0;
  UINT height = 0;
  converter->GetSize(&width, &height);

  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = static_cast<LONG>(width);
  info.bmiHeader.biHeight = -static_cast<LONG>(height);  // top-down, as WIC gives rows
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* pixels = nullptr;
  HBITMAP bitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &pixels, nullptr, 0);
  if (!bitmap) return {};
  const UINT stride = width * 4;
  if (FAILED(converter->CopyPixels(nullptr, stride, stride * height, static_cast<BYTE*>(pixels)))) {
    DeleteObject(bitmap);
    return {};
  }
  return {bitmap, static_cast<int>(width), static_cast<int>(height)};
}

}  // namespace

Pictures::~Pictures() {
  for (Picture& picture : pictures_) {
    if (picture.bitmap) DeleteObject(picture.bitmap);
  }
}

void Pictures::Load(HINSTANCE instance) {
  Released<IWICImagingFactory> factory;
  if (FAILED(CoCreateInstance(kWicFactory, nullptr, CLSCTX_INPROC_SERVER, kWicFactoryInterface,
                              reinterpret_cast<void**>(factory.out())))) {
    return;  // the window still works, without pictures
  }
  for (std::size_t slot = 0; slot < pictures_.size(); ++slot) {
    const int id = ResourceId(static_cast<Artwork>(slot));
    if (id != 0) pictures_[slot] = Decode(factory.pointer, instance, id);
  }
}

const Picture& Pictures::Get(Artwork artwork) const {
  return pictures_.at(static_cast<std::size_t>(artwork));
}

}  // namespace host::win32
