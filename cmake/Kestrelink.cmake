# Project-wide compile options and the helpers that folders use to add tests and benchmarks.
add_library(kestrelink_options INTERFACE)
# GCC 12 reports maybe-uninitialized falsely inside std::expected and std::variant holding Qt
# strings; with warnings as errors that would fail correct code.
target_compile_options(kestrelink_options INTERFACE -Wall -Wextra -Wno-missing-field-initializers
  $<$<CXX_COMPILER_ID:GNU>:-Wno-maybe-uninitialized>)
if(KESTRELINK_WERROR)
  target_compile_options(kestrelink_options INTERFACE -Werror)
endif()
target_compile_definitions(kestrelink_options INTERFACE
  QT_NO_KEYWORDS QT_USE_QSTRINGBUILDER QT_NO_CAST_FROM_BYTEARRAY
  KESTRELINK_VERSION="${PROJECT_VERSION}")
target_include_directories(kestrelink_options INTERFACE ${PROJECT_SOURCE_DIR})

# Sources of one library target: every .cpp/.h below `dir`, excluding paths matching `exclude`.
function(kestrelink_collect_sources out dir)
  cmake_parse_arguments(ARG "" "EXCLUDE" "" ${ARGN})
  file(GLOB_RECURSE found CONFIGURE_DEPENDS ${dir}/*.cpp ${dir}/*.h ${dir}/*.qrc)
  if(ARG_EXCLUDE)
    list(FILTER found EXCLUDE REGEX "${ARG_EXCLUDE}")
  endif()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

find_program(KESTRELINK_MOLD mold)

# kestrelink_add_test(NAME name LABELS unit|gui|x11|audio|keyring|net SOURCES ... [LIBS ...]
#                     [WRAPPER command ...])
# One GoogleTest executable registered with CTest as one test carrying the labels. WRAPPER runs
# the executable through a command (such as tests/support/private-keyring).
function(kestrelink_add_test)
  cmake_parse_arguments(T "" "NAME;TIMEOUT" "LABELS;SOURCES;LIBS;WRAPPER" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES} ${PROJECT_SOURCE_DIR}/tests/support/TestMain.cpp)
  list(GET T_LABELS 0 first_label)
  target_compile_definitions(${T_NAME} PRIVATE KESTRELINK_TEST_LABEL="${first_label}")
  target_link_libraries(${T_NAME} PRIVATE kestrelink_test_support ${T_LIBS})
  # The suites parse the same Qt, GoogleTest and widget headers: one precompiled copy for all
  # of them keeps a build on a fresh machine (no compiler cache yet) within CI's time.
  target_precompile_headers(${T_NAME} REUSE_FROM kestrelink_test_support)
  # The default linker takes seconds for each of the suites, and no cache spares it. The
  # program's own link is chosen in app/CMakeLists.txt.
  if(KESTRELINK_MOLD)
    target_link_options(${T_NAME} PRIVATE -fuse-ld=mold)
  endif()
  # GoogleTest's assertions expand to if/else: an assertion under a bare `if` is not ambiguous.
  target_compile_options(${T_NAME} PRIVATE -Wno-dangling-else)
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  add_test(NAME ${T_NAME} COMMAND ${T_WRAPPER} $<TARGET_FILE:${T_NAME}> --gtest_color=no)
  set_tests_properties(${T_NAME} PROPERTIES LABELS "${T_LABELS}" TIMEOUT ${T_TIMEOUT}
    ENVIRONMENT "KESTRELINK_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
  # One display and one sound server: suites that use them must not overlap.
  set(locks "")
  foreach(label IN LISTS T_LABELS)
    if(label STREQUAL "x11" OR label STREQUAL "audio")
      list(APPEND locks ${label})
    endif()
  endforeach()
  if(locks)
    set_tests_properties(${T_NAME} PROPERTIES RESOURCE_LOCK "${locks}")
  endif()
endfunction()

# kestrelink_add_bench(NAME name SOURCES ... [LIBS ...])
# WIDGET_MAIN: the benchmark shows windows and takes the shared entry point of bench/support.
function(kestrelink_add_bench)
  cmake_parse_arguments(B "WIDGET_MAIN" "NAME" "SOURCES;LIBS" ${ARGN})
  if(B_WIDGET_MAIN)
    list(APPEND B_SOURCES ${PROJECT_SOURCE_DIR}/bench/support/WidgetBenchMain.cpp)
    list(APPEND B_LIBS Qt6::Widgets)
  endif()
  add_executable(${B_NAME} ${B_SOURCES})
  target_link_libraries(${B_NAME} PRIVATE benchmark::benchmark kestrelink_options ${B_LIBS})
endfunction()

# Each folder below `dir` that has a CMakeLists.txt joins the build, so that areas add
# their own tests without touching a shared list.
function(kestrelink_add_subfolders dir)
  file(GLOB children LIST_DIRECTORIES true CONFIGURE_DEPENDS ${dir}/*)
  list(SORT children)
  foreach(child ${children})
    if(IS_DIRECTORY ${child} AND EXISTS ${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()

set(KESTRELINK_QT_PCH <QObject> <QString> <QByteArray> <QList> <QHash> <QJsonObject>
  <QJsonArray> <QJsonDocument> <QDateTime> <QTimer> <QPointer> <memory> <optional>
  <functional> <expected> <vector>)
