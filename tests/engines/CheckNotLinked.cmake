# Fails when PROGRAM loads an engine library or libcrypto when it starts (directly or through
# another library): the engines belong in modules that load on first use, and libcrypto is
# loaded by the first digest.
# Usage: cmake -DPROGRAM=<file> -P CheckNotLinked.cmake
cmake_minimum_required(VERSION 3.25)
execute_process(COMMAND ldd ${PROGRAM} OUTPUT_VARIABLE libraries RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "ldd cannot read ${PROGRAM}")
endif()
string(REGEX MATCHALL "lib(avcodec|avformat|avfilter|avutil|swresample|tesseract|lept|pocketsphinx|sphinxbase|crypto)\\.so[.0-9]*"
  engines "${libraries}")
if(engines)
  list(REMOVE_DUPLICATES engines)
  list(JOIN engines ", " listed)
  message(NOTICE "libraries for first use loaded at start: ${listed}")
  message(FATAL_ERROR "${PROGRAM} links a library it should load on first use")
endif()
