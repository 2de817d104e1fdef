// PNG decoding and encoding on Windows with WIC (windowscodecs), and PNG module resources.
#include <wincodec.h>

#include <cstring>
#include <string>

#include "gui/backend.h"
#include "gui/offscreen/offscreen.h"
#include "gui/win32/win32_common.h"

namespace VSTGUI {
namespace detail {
namespace {

// Releases a COM interface at the end of the scope.
template <typename T>
struct Com {
  // Stays null until a creation call fills it through out(), and the destructor then drops that
  // one reference. Pass the wrapper by reference, as createFactory does, because a copy would
  // release the same pointer again.
  T* p = nullptr;
  ~Com() {
    if (p != nullptr) p->Release();
  }
  // Call this only while p is null, since an overwritten pointer is not released.
  T** out() { return &p; }
  T* operator->() const { return p; }
};

// COM must already be initialised on the calling thread, so callers open a ComScope first.
bool createFactory(Com<IWICImagingFactory>& factory) {
  return SUCCEEDED(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_IWICImagingFactory,
                                    reinterpret_cast<void**>(factory.out())));
}

}  // namespace

// Finds the module that contains this function's own address. Passing a null name to
// GetModuleHandle would give the host's executable instead when this code runs in a DLL. The
// reference count is left unchanged, so the caller has nothing to free.
HINSTANCE moduleInstance() {
  HMODULE module = nullptr;
  GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                     reinterpret_cast<LPCSTR>(&moduleInstance), &module);
  return module;
}

// Decodes the first frame to tightly packed 8-bit R, G, B, A rows. The outputs are written only
// after every step has succeeded, so a false return leaves the caller's values as they were.
bool decodePng(const unsigned char* data, std::size_t size, int& width, int& height, std::vector<std::uint8_t>& rgba) {
  static const unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  // The length test comes before memcmp, which reads 8 bytes. The upper limit keeps the later cast
  // to DWORD from losing bits.
  if (data == nullptr || size < 8 || std::memcmp(data, kSignature, 8) != 0 || size > 0x7FFFFFFF) return false;
  // Declared before the interface wrappers so that it is destroyed after them: each Release must
  // run before CoUninitialize.
  ComScope com;
  Com<IWICImagingFactory> factory;
  Com<IWICStream> stream;
  Com<IWICBitmapDecoder> decoder;
  Com<IWICBitmapFrameDecode> frame;
  Com<IWICFormatConverter> converter;
  // The chain stops at the first failure, so no pointer is used before the call that fills it has
  // succeeded. The stream reads from data in place, which must therefore stay valid until decoding
  // ends.
  if (!createFactory(factory) || FAILED(factory->CreateStream(stream.out())) ||
      FAILED(stream->InitializeFromMemory(const_cast<BYTE*>(data), static_cast<DWORD>(size))) ||
      FAILED(factory->CreateDecoderFromStream(stream.p, nullptr, WICDecodeMetadataCacheOnDemand, decoder.out())) ||
      FAILED(decoder->GetFrame(0, frame.out())) || FAILED(factory->CreateFormatConverter(converter.out())) ||
      FAILED(converter->Initialize(frame.p, GUID_WICPixelFormat32bppRGBA, WICBitmapDitherTypeNone, nullptr, 0.0,
                                   WICBitmapPaletteTypeCustom)))
    return false;
  UINT w = 0, h = 0;
  // The limits also keep the byte counts within a UINT: 16384 x 16384 x 4 is 1073741824.
  if (FAILED(converter->GetSize(&w, &h)) || w == 0 || h == 0 || w > 16384 || h > 16384) return false;
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(w) * h * 4);
  if (FAILED(converter->CopyPixels(nullptr, w * 4, static_cast<UINT>(pixels.size()), pixels.data()))) return false;
  width = static_cast<int>(w);
  height = static_cast<int>(h);
  rgba.swap(pixels);
  return true;
}

// The resource has the custom type "PNG" and is looked up by number; MAKEINTRESOURCE keeps just
// the low 16 bits of id. The locked bytes belong to the loaded module, so nothing is freed here.
bool loadModulePng(long id, int& width, int& height, std::vector<std::uint8_t>& rgba) {
  HINSTANCE module = moduleInstance();
  HRSRC resource = FindResourceA(module, MAKEINTRESOURCEA(id), "PNG");
  if (resource == nullptr) return false;
  HGLOBAL loaded = LoadResource(module, resource);
  const void* bytes = loaded != nullptr ? LockResource(loaded) : nullptr;
  const DWORD size = SizeofResource(module, resource);
  if (bytes == nullptr || size == 0) return false;
  return decodePng(static_cast<const unsigned char*>(bytes), size, width, height, rgba);
}

}  // namespace detail

// Writes the surface as an opaque PNG to a UTF-8 path. On failure it returns false and, if error
// is not null, stores a message there; on success error is left alone.
bool savePng(const detail::Surface& surface, const std::string& path, std::string* error) {
  using detail::Com;
  auto fail = [&](const std::string& why) {
    if (error != nullptr) *error = why;
    return false;
  };
  if (surface.width <= 0 || surface.height <= 0) return fail("empty image");
  // A length of -1 makes the count include the terminating zero, so "a.png" gives 6. That is why a
  // result of 0 can only mean failure.
  const int wideLength = MultiByteToWideChar(CP_UTF8, 0, path.c_str(), -1, nullptr, 0);
  if (wideLength <= 0) return fail("bad file name " + path);
  std::wstring widePath(static_cast<std::size_t>(wideLength), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, path.c_str(), -1, widePath.data(), wideLength);
  // 24-bit BGR rows, as WIC's PNG encoder takes them.
  const UINT stride = static_cast<UINT>(surface.width) * 3;
  std::vector<BYTE> rows(static_cast<std::size_t>(stride) * surface.height);
  for (int y = 0; y < surface.height; ++y)
    for (int x = 0; x < surface.width; ++x) {
      // The lowest byte is blue and the top byte is dropped: 0xFF112233 is stored as 33 22 11.
      const std::uint32_t p = surface.at(x, y);
      BYTE* out = &rows[static_cast<std::size_t>(y) * stride + x * 3];
      out[0] = static_cast<BYTE>(p);
      out[1] = static_cast<BYTE>(p >> 8);
      out[2] = static_cast<BYTE>(p >> 16);
    }
  detail::ComScope com;
  Com<IWICImagingFactory> factory;
  Com<IWICStream> stream;
  Com<IWICBitmapEncoder> encoder;
  Com<IWICBitmapFrameEncode> frame;
  Com<IPropertyBag2> properties;
  if (!detail::createFactory(factory) || FAILED(factory->CreateStream(stream.out())))
    return fail("WIC is not available");
  if (FAILED(stream->InitializeFromFilename(widePath.c_str(), GENERIC_WRITE)))
    return fail("cannot open " + path + " for writing");
  // SetPixelFormat may replace this value with the nearest format the encoder supports. It is
  // compared again afterwards because the rows are laid out for 24-bit BGR alone.
  WICPixelFormatGUID format = GUID_WICPixelFormat24bppBGR;
  // WIC needs this order: the frame is initialised before its size and format are set, the pixels
  // follow, and the frame is committed before the encoder.
  if (FAILED(factory->CreateEncoder(GUID_ContainerFormatPng, nullptr, encoder.out())) ||
      FAILED(encoder->Initialize(stream.p, WICBitmapEncoderNoCache)) ||
      FAILED(encoder->CreateNewFrame(frame.out(), properties.out())) || FAILED(frame->Initialize(properties.p)) ||
      FAILED(frame->SetSize(static_cast<UINT>(surface.width), static_cast<UINT>(surface.height))) ||
      FAILED(frame->SetPixelFormat(&format)) || format != GUID_WICPixelFormat24bppBGR ||
      FAILED(
          frame->WritePixels(static_cast<UINT>(surface.height), stride, static_cast<UINT>(rows.size()), rows.data())) ||
      FAILED(frame->Commit()) || FAILED(encoder->Commit()))
    return fail("cannot write " + path);
  return true;
}

}  // namespace VSTGUI
