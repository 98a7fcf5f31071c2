# Turns the page's files into a C++ source, so that the simulator serves its page without
# files beside it. Run as: cmake -DWEB_DIR=<this folder> -DOUTPUT=<file.cc> -P embed.cmake
#
# Each asset: the path it is served under, its file here, its media type (all UTF-8 text).
set(assets
    "/|index.html|text/html"
    "/ui/app.js|app.js|text/javascript"
    "/ui/style.css|style.css|text/css")

set(arrays "")
set(table "")
set(index 0)
foreach(asset IN LISTS assets)
  string(REPLACE "|" ";" fields "${asset}")
  list(GET fields 0 path)
  list(GET fields 1 file)
  list(GET fields 2 type)
  file(READ "${WEB_DIR}/${file}" hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n"
                       bytes "${bytes}")
  # A closing zero keeps an empty file a valid array; it is not counted in the size.
  string(APPEND arrays "const unsigned char kAsset${index}[] = {\n${bytes}0x00};\n")
  string(APPEND table "    {\"${path}\", \"${type}; charset=utf-8\", kAsset${index}, sizeof kAsset${index} - 1},\n")
  math(EXPR index "${index} + 1")
endforeach()

file(WRITE "${OUTPUT}"
     "// Made by web/embed.cmake from the files in web/; do not edit.\n"
     "#include \"web_assets.h\"\n\n"
     "namespace orvela::sim {\nnamespace {\n\n${arrays}\n}  // namespace\n\n"
     "const WebAsset kWebAssets[] = {\n${table}};\n"
     "const size_t kWebAssetCount = ${index};\n\n}  // namespace orvela::sim\n")
