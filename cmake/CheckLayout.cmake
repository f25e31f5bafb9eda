# Checks that every quoted #include below ROOT follows the direction of the layout:
#
#   core/        includes only core/
#   platform/    core/ and platform/
#   app/capture/ core/, platform/ and app/capture/ (services several features share; no views)
#   app/ui/      core/, platform/, app/capture/ and app/ui/ (shared controls know no feature)
#   app/notch/, app/hotkeys/
#                core/, platform/, app/ui/, their own folder and the shell's interfaces
#   app/<feature>/
#                core/, platform/, app/ui/, app/notch/, app/hotkeys/, app/capture/, its own
#                folder and the shell's interfaces (app/shell/ShellServices.h); never another
#                feature's folder
#   app/shell/, app/main.cpp
#                anything: they wire the features together
#
# Usage: cmake -DROOT=<source tree> -P CheckLayout.cmake. Prints every violation and fails
# when there is one.
cmake_minimum_required(VERSION 3.25)
if(NOT ROOT)
  message(FATAL_ERROR "CheckLayout: pass -DROOT=<source tree>")
endif()

set(shell_interfaces "app/shell/ShellServices.h")
set(shared_app_folders ui notch hotkeys capture)

# Folder prefixes (ending in "/") that a file in `owner` may include from.
function(allowed_prefixes owner out)
  if(owner STREQUAL "core")
    set(allowed core/)
  elseif(owner STREQUAL "platform")
    set(allowed core/ platform/)
  elseif(owner STREQUAL "app/ui")
    set(allowed core/ platform/ app/capture/ app/ui/)
  elseif(owner STREQUAL "app/capture")
    set(allowed core/ platform/ app/capture/)
  elseif(owner STREQUAL "app/notch" OR owner STREQUAL "app/hotkeys")
    set(allowed core/ platform/ app/ui/ ${owner}/)
  elseif(owner STREQUAL "app/shell" OR owner STREQUAL "app")
    set(allowed core/ platform/ app/)
  else()
    set(allowed core/ platform/ app/ui/ app/notch/ app/hotkeys/ app/capture/ ${owner}/)
  endif()
  set(${out} ${allowed} PARENT_SCOPE)
endfunction()

file(GLOB_RECURSE sources RELATIVE "${ROOT}"
  "${ROOT}/core/*.h" "${ROOT}/core/*.cpp"
  "${ROOT}/platform/*.h" "${ROOT}/platform/*.cpp"
  "${ROOT}/app/*.h" "${ROOT}/app/*.cpp")

set(violations 0)
foreach(source IN LISTS sources)
  if(source MATCHES "^(core|platform)/")
    set(owner "${CMAKE_MATCH_1}")
  elseif(source MATCHES "^app/([^/]+)/")
    set(owner "app/${CMAKE_MATCH_1}")
  else()
    set(owner "app")
  endif()
  allowed_prefixes("${owner}" allowed)

  file(STRINGS "${ROOT}/${source}" includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
  foreach(line IN LISTS includes)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\".*$" "\\1" target "${line}")
    if(NOT target MATCHES "^(core|platform|app)/")
      continue() # generated or local headers (moc, ui) are not part of the layout
    endif()
    set(ok FALSE)
    foreach(prefix IN LISTS allowed)
      string(FIND "${target}" "${prefix}" at)
      if(at EQUAL 0)
        set(ok TRUE)
      endif()
    endforeach()
    if(NOT ok AND owner MATCHES "^app/" AND target IN_LIST shell_interfaces
       AND NOT owner STREQUAL "app/ui" AND NOT owner STREQUAL "app/capture")
      set(ok TRUE)
    endif()
    if(NOT ok)
      message(NOTICE "layout violation: ${source} includes ${target}")
      math(EXPR violations "${violations} + 1")
    endif()
  endforeach()
endforeach()

if(violations GREATER 0)
  message(FATAL_ERROR "${violations} include(s) break the layout's direction")
endif()
message(STATUS "Layout check: every include follows the layout")
