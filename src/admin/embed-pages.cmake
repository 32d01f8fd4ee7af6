# Writes a C++ source with the files: cmake -D OUTPUT=FILE -D "FILES=a;b" -P embed-pages.cmake
set(types
  "html:text/html" "css:text/css" "js:text/javascript" "svg:image/svg+xml" "json:application/json")
set(arrays "")
set(rows "")
set(number 0)
foreach(file ${FILES})
  get_filename_component(name ${file} NAME)
  get_filename_component(extension ${file} LAST_EXT)
  string(SUBSTRING "${extension}" 1 -1 extension)
  set(type "")
  foreach(pair ${types})
    if(pair MATCHES "^${extension}:(.*)$")
      set(type "${CMAKE_MATCH_1}")
    endif()
  endforeach()
  if(NOT type)
    message(FATAL_ERROR "No content type for ${name}")
  endif()
  file(READ ${file} bytes HEX)
  string(REGEX REPLACE "(..)" "'\\\\x\\1'," bytes "${bytes}")
  string(APPEND arrays "constexpr char content${number}[] = {${bytes}};\n")
  if(name STREQUAL "index.html")
    set(name "")
  endif()
  string(APPEND rows
    "    {\"/${name}\", \"${type}; charset=utf-8\", {content${number}, sizeof content${number}}},\n")
  math(EXPR number "${number} + 1")
endforeach()
file(WRITE ${OUTPUT} "#include \"admin/pages.h\"

namespace norvane {

namespace {
${arrays}} // namespace

const std::vector<Page>& getPages() {
  static const std::vector<Page> pages{
${rows}  };
  return pages;
}

} // namespace norvane
")
