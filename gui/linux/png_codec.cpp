// PNG decoding and encoding with libpng (Linux builds).
#include <png.h>

#include <cstdio>
#include <cstring>

#include "gui/offscreen/offscreen.h"
#include "gui/surface.h"

namespace VSTGUI {
namespace detail {
namespace {

// A read position in a buffer it does not own. position never passes size, so size - position
// cannot wrap.
struct ReadCursor {
  const unsigned char* data;
  std::size_t size;
  std::size_t position;
};

// Errors jump back to the caller's setjmp without printing; warnings are ignored.
void quietError(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void quietWarning(png_structp, png_const_charp) {}

void readFromMemory(png_structp png, png_bytep out, png_size_t count) {
  auto* cursor = static_cast<ReadCursor*>(png_get_io_ptr(png));
  // Compares with what is left instead of adding, which could overflow: at position 90 of 100, 10
  // bytes are granted and 11 refused. png_error does not return, so the copy never runs short.
  if (cursor->size - cursor->position < count) png_error(png, "truncated PNG data");
  std::memcpy(out, cursor->data + cursor->position, count);
  cursor->position += count;
}

}  // namespace

// Decodes in memory to tightly packed RGBA rows. On failure width, height and rgba keep their old
// values, because they are assigned only after the last libpng call.
bool decodePng(const unsigned char* data, std::size_t size, int& width, int& height, std::vector<std::uint8_t>& rgba) {
  if (data == nullptr || size < 8 || png_sig_cmp(data, 0, 8) != 0) return false;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, quietError, quietWarning);
  if (png == nullptr) return false;
  png_infop info = png_create_info_struct(png);
  if (info == nullptr) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    return false;
  }
  ReadCursor cursor{data, size, 0};
  std::vector<std::uint8_t> pixels;  // filled only on success
  std::vector<png_bytep> rows;
  // libpng reports errors by longjmp: nothing with a destructor may be created below.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  png_set_read_fn(png, &cursor, readFromMemory);
  png_read_info(png, info);
  // Everything becomes 8-bit RGBA; gamma chunks are ignored so every platform decodes alike.
  png_set_expand(png);
  png_set_strip_16(png);
  png_set_gray_to_rgb(png);
  // Adds an opaque alpha only to images that have none; transparency from the file is kept.
  png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
  // Must follow the transformations above: it makes the row size describe the converted pixels,
  // which the check below relies on.
  png_read_update_info(png, info);
  const png_uint_32 w = png_get_image_width(png, info);
  const png_uint_32 h = png_get_image_height(png, info);
  // The cap keeps the buffer at 16384 × 16384 × 4 bytes, 1 GiB, at most. The row size test proves
  // that libpng will write exactly the w * 4 bytes reserved for each row.
  if (w == 0 || h == 0 || w > 16384 || h > 16384 || png_get_rowbytes(png, info) != w * 4)
    png_error(png, "unsupported PNG size or layout");
  pixels.resize(static_cast<std::size_t>(w) * h * 4);
  rows.resize(h);
  // The row pointers lead into pixels, which must not be resized from here on. Handing over all
  // rows at once lets libpng decode interlaced images too.
  for (png_uint_32 y = 0; y < h; ++y) rows[y] = pixels.data() + static_cast<std::size_t>(y) * w * 4;
  png_read_image(png, rows.data());
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  width = static_cast<int>(w);
  height = static_cast<int>(h);
  rgba.swap(pixels);
  return true;
}

}  // namespace detail

// Writes the surface as 8-bit RGB; the alpha byte is dropped. Failures return false, with the
// reason in error when the caller passed one.
bool savePng(const detail::Surface& surface, const std::string& path, std::string* error) {
  auto fail = [&](const std::string& why) {
    if (error != nullptr) *error = why;
    return false;
  };
  if (surface.width <= 0 || surface.height <= 0) return fail("empty image");
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return fail("cannot open " + path + " for writing");
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, detail::quietError, detail::quietWarning);
  png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
  // Catches both failures, since info stays null when png could not be created.
  if (info == nullptr) {
    png_destroy_write_struct(&png, nullptr);
    std::fclose(file);
    return fail("out of memory");
  }
  std::vector<png_byte> row(static_cast<std::size_t>(surface.width) * 3);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    std::fclose(file);
    return fail("cannot write " + path);
  }
  png_init_io(png, file);
  png_set_IHDR(png, info, static_cast<png_uint_32>(surface.width), static_cast<png_uint_32>(surface.height), 8,
               PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int y = 0; y < surface.height; ++y) {
    for (int x = 0; x < surface.width; ++x) {
      const std::uint32_t p = surface.at(x, y);
      // The casts keep the low 8 bits: 0xFF123456 gives the bytes 0x12, 0x34, 0x56.
      row[x * 3 + 0] = static_cast<png_byte>(p >> 16);
      row[x * 3 + 1] = static_cast<png_byte>(p >> 8);
      row[x * 3 + 2] = static_cast<png_byte>(p);
    }
    png_write_row(png, row.data());
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  // Buffered data may reach the disk only now, so a full disk can first show up here.
  if (std::fclose(file) != 0) return fail("cannot write " + path);
  return true;
}

}  // namespace VSTGUI
