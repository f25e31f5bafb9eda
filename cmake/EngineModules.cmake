# The heavy engines load on first use, so that an idle program never maps them (nor the
# hundreds of libraries behind them). Sources in a folder named after an engine family
# anywhere below platform/ (platform/audio/ffmpeg/, platform/ocr/tesseract/,
# platform/speech/pocketsphinx/) build into that family's shared module,
# "kestrelink-<family>.so", instead of the platform library; platform/engines/EngineModules.h
# loads the modules and makes their objects.
include(GNUInstallDirs)

set(KESTRELINK_ENGINE_BUILD_DIR ${PROJECT_BINARY_DIR}/engines)
set(KESTRELINK_ENGINE_INSTALL_DIR ${CMAKE_INSTALL_LIBDIR}/kestrelink)

# kestrelink_add_engine_module(family LIBS ...)
# Builds the module of `family` from every folder named `family` below `CMAKE_CURRENT_SOURCE_DIR`;
# the module links only the engine's libraries and Qt, never the static libraries of the
# program that loads it.
function(kestrelink_add_engine_module family)
  cmake_parse_arguments(M "" "" "LIBS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  list(FILTER sources INCLUDE REGEX "/${family}/[^/]+$")
  set(target kestrelink_engine_${family})
  add_library(${target} MODULE ${sources})
  target_link_libraries(${target} PRIVATE kestrelink_options Qt6::Core ${M_LIBS})
  # Only the factories leave the module.
  set_target_properties(${target} PROPERTIES
    OUTPUT_NAME kestrelink-${family} PREFIX ""
    LIBRARY_OUTPUT_DIRECTORY ${KESTRELINK_ENGINE_BUILD_DIR}
    CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  # A symbol missing at link time fails the build, not the first use. (A sanitizer's runtime
  # lives in the program, so sanitized builds leave the check out.)
  if(NOT CMAKE_CXX_FLAGS MATCHES "-fsanitize")
    target_link_options(${target} PRIVATE -Wl,--no-undefined)
  endif()
  install(TARGETS ${target} LIBRARY DESTINATION ${KESTRELINK_ENGINE_INSTALL_DIR})
  # Every program that has the platform library finds the modules built.
  add_dependencies(kestrelink_platform ${target})
endfunction()

# Where the loader in `source` looks: the build tree's folder for programs built here, the
# install folder relative to the program otherwise. Only that file gets the paths, so that the
# compiler cache of the other sources is shared between build trees.
function(kestrelink_engine_loader_definitions source)
  file(RELATIVE_PATH relative ${CMAKE_INSTALL_FULL_BINDIR}
    ${CMAKE_INSTALL_PREFIX}/${KESTRELINK_ENGINE_INSTALL_DIR})
  set_source_files_properties(${source} PROPERTIES SKIP_PRECOMPILE_HEADERS ON
    COMPILE_DEFINITIONS "KESTRELINK_BUILD_ROOT=\"${PROJECT_BINARY_DIR}\";KESTRELINK_ENGINE_BUILD_DIR=\"${KESTRELINK_ENGINE_BUILD_DIR}\";KESTRELINK_ENGINE_INSTALL_DIR=\"${relative}\"")
endfunction()
