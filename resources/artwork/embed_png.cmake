# cmake -DOUTPUT=file.cpp -DPNG_DIR=folder -P embed_png.cmake
# Writes the folder's PNG files as byte arrays; the resource id is the number the file name
# starts with (101_background.png has id 101).
file(GLOB PNGS ${PNG_DIR}/[0-9]*.png)
list(SORT PNGS)
set(body "")
set(table "")
foreach(png ${PNGS})
  get_filename_component(name ${png} NAME_WE)
  string(REGEX MATCH "^[0-9]+" id ${name})
  file(READ ${png} hex HEX)
  string(LENGTH "${hex}" hexLength)
  math(EXPR size "${hexLength} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)"
         "\\1\n  " bytes "${bytes}")
  string(APPEND body "const unsigned char png${id}[${size}] = {\n  ${bytes}\n};\n")
  string(APPEND table "    {${id}, png${id}, sizeof png${id}},\n")
endforeach()
file(WRITE ${OUTPUT}.tmp
"// Generated from resources/artwork/*.png by embed_png.cmake; do not edit.
#include \"resources/artwork/artwork.h\"

namespace kv30::artwork {
namespace {
${body}
const EmbeddedPng kEmbedded[] = {
${table}};
}  // namespace

std::span<const EmbeddedPng> embeddedPngs() { return kEmbedded; }

}  // namespace kv30::artwork
")
file(COPY_FILE ${OUTPUT}.tmp ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.tmp)
