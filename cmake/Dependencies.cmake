# Every library the product stands on, found once so that each folder only links targets.
find_package(Qt6 6.4 REQUIRED COMPONENTS Core Network Gui Widgets DBus Svg Concurrent Test Multimedia)
find_package(PkgConfig REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(ICU REQUIRED COMPONENTS uc i18n)
find_package(Threads REQUIRED)

pkg_check_modules(SECRET REQUIRED IMPORTED_TARGET libsecret-1)
pkg_check_modules(X11LIBS REQUIRED IMPORTED_TARGET x11 x11-xcb xtst xfixes xi xcb xcb-xtest xcb-xfixes xcb-xinput xkbcommon xkbcommon-x11 xres)
# The X11 session manager's protocol (XSMP) over ICE.
pkg_check_modules(SESSIONLIBS REQUIRED IMPORTED_TARGET sm ice)
pkg_check_modules(ATSPI REQUIRED IMPORTED_TARGET atspi-2)
pkg_check_modules(GIO REQUIRED IMPORTED_TARGET gio-2.0)
pkg_check_modules(PULSE REQUIRED IMPORTED_TARGET libpulse)
pkg_check_modules(FFMPEG REQUIRED IMPORTED_TARGET libavformat libavcodec libswresample libavutil libavfilter)
# Debian's pocketsphinx.pc names an include folder that does not exist, so the target is
# assembled by hand from the folders that do.
find_library(POCKETSPHINX_LIBRARY NAMES pocketsphinx REQUIRED)
find_library(SPHINXBASE_LIBRARY NAMES sphinxbase REQUIRED)
find_path(POCKETSPHINX_INCLUDE_DIR NAMES pocketsphinx.h PATH_SUFFIXES pocketsphinx REQUIRED)
find_path(SPHINXBASE_INCLUDE_DIR NAMES sphinxbase/cmd_ln.h
  PATHS /usr/include/${CMAKE_LIBRARY_ARCHITECTURE} REQUIRED)
add_library(pocketsphinx INTERFACE)
target_link_libraries(pocketsphinx INTERFACE ${POCKETSPHINX_LIBRARY} ${SPHINXBASE_LIBRARY})
target_include_directories(pocketsphinx SYSTEM INTERFACE ${POCKETSPHINX_INCLUDE_DIR}
  ${SPHINXBASE_INCLUDE_DIR} ${SPHINXBASE_INCLUDE_DIR}/sphinxbase)
pkg_check_modules(TESSERACT REQUIRED IMPORTED_TARGET tesseract lept)
# Tesseract parallelises through OpenMP; the recogniser reaches libgomp to keep it serial.
find_package(OpenMP REQUIRED COMPONENTS CXX)
pkg_check_modules(SYSTEMD IMPORTED_TARGET libsystemd)
pkg_check_modules(MD4C REQUIRED IMPORTED_TARGET md4c)
# Notes text: md4c's HTML renderer holds the table of named character references.
pkg_check_modules(MD4C_HTML REQUIRED IMPORTED_TARGET md4c-html)
# The library index reader.
find_package(simdjson 3 REQUIRED)

find_library(CLD2_LIBRARY NAMES cld2 REQUIRED)
find_path(CLD2_INCLUDE_DIR NAMES cld2/public/compact_lang_det.h REQUIRED)
add_library(cld2 INTERFACE)
target_link_libraries(cld2 INTERFACE ${CLD2_LIBRARY})
target_include_directories(cld2 SYSTEM INTERFACE ${CLD2_INCLUDE_DIR})
