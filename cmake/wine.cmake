# Tests that run Windows programs under wine.
#
# Every wine test shares one wine prefix, prepared once by the setup test
# `wine_prefix` (a ctest fixture: wineboot, the null graphics driver so windows
# can be created without a display, then a ready marker). A wine test requires
# the fixture and gets WINEPREFIX, WINEDEBUG=-all, LC_ALL=ja_JP.UTF-8 (file
# names and the cp932 code page) and the loaders' paths VELMORA_WINE and
# VELMORA_WINE64 through its ENVIRONMENT, so plain `ctest` runs it on a fresh
# machine and a test program never has to find wine itself.
#
#   velmora_add_wine_test(NAME <name> COMMAND <program> [<arg>...] [WIN64]
#                         [LABELS <label>...] [ENVIRONMENT <VAR=value>...]
#                         [TIMEOUT <seconds>] [WORKING_DIRECTORY <dir>])
#     One test. A <program> ending in .exe runs under the 32-bit loader, or the
#     64-bit one with WIN64; any other program (a native test that starts wine
#     itself) runs as it is.
#       velmora_add_wine_test(NAME analysis_win64
#         COMMAND "${VELMORA_WIN64_DIR}/velmora_analysis_tests.exe" WIN64)
#
#   velmora_discover_wine_tests(<gtest target> [LABELS <label>...]
#                               [ENVIRONMENT <VAR=value>...] [TIMEOUT <seconds>])
#     gtest_discover_tests() for a native gtest program whose cases start wine,
#     each case with the properties above. Cases of a suite named Soak also get
#     the label `soak`.
#
# Every wine test carries the label `wine` (`ctest -LE wine` skips them all).
# VELMORA_WINEPREFIX chooses the prefix (default build/wineprefix of the source
# tree, shared by the build folders; the setup test takes a lock).

include_guard(DIRECTORY)

set(VELMORA_WINEPREFIX "${PROJECT_SOURCE_DIR}/build/wineprefix" CACHE PATH "Wine prefix of the wine tests")
find_program(VELMORA_WINE NAMES wine DOC "32-bit wine loader")
# Debian's wine64 keeps its loader off PATH.
find_program(VELMORA_WINE64 NAMES wine64 PATHS /usr/lib/wine /usr/lib64/wine /usr/lib/x86_64-linux-gnu/wine
  DOC "64-bit wine loader")
foreach(var VELMORA_WINE VELMORA_WINE64)
  if(NOT ${var})
    # Found at test time if installed after configuring; the setup test says
    # so clearly when it is not.
    set(${var} "wine")
    if(var STREQUAL "VELMORA_WINE64")
      set(${var} "/usr/lib/wine/wine64")
    endif()
  endif()
endforeach()

set(VELMORA_WINE_ENVIRONMENT
  "WINEPREFIX=${VELMORA_WINEPREFIX}"
  "WINEDEBUG=-all"
  "LC_ALL=ja_JP.UTF-8"
  "VELMORA_WINE=${VELMORA_WINE}"
  "VELMORA_WINE64=${VELMORA_WINE64}")

function(_velmora_wine_fixture)
  get_property(done GLOBAL PROPERTY VELMORA_WINE_FIXTURE_DEFINED)
  if(done)
    return()
  endif()
  set_property(GLOBAL PROPERTY VELMORA_WINE_FIXTURE_DEFINED TRUE)
  add_test(NAME wine_prefix
    COMMAND "${PROJECT_SOURCE_DIR}/cmake/wine_prefix.sh" "${VELMORA_WINEPREFIX}" "${VELMORA_WINE}")
  set_tests_properties(wine_prefix PROPERTIES
    FIXTURES_SETUP velmora_wine
    LABELS wine
    TIMEOUT 600)
endfunction()

function(velmora_add_wine_test)
  cmake_parse_arguments(PARSE_ARGV 0 arg "WIN64" "NAME;TIMEOUT;WORKING_DIRECTORY" "COMMAND;LABELS;ENVIRONMENT")
  if(NOT arg_NAME OR NOT arg_COMMAND)
    message(FATAL_ERROR "velmora_add_wine_test: NAME and COMMAND are required")
  endif()
  _velmora_wine_fixture()
  list(GET arg_COMMAND 0 program)
  set(command ${arg_COMMAND})
  if(program MATCHES "\\.exe$")
    if(arg_WIN64)
      list(PREPEND command "${VELMORA_WINE64}")
    else()
      list(PREPEND command "${VELMORA_WINE}")
    endif()
  endif()
  if(arg_WORKING_DIRECTORY)
    add_test(NAME ${arg_NAME} COMMAND ${command} WORKING_DIRECTORY "${arg_WORKING_DIRECTORY}")
  else()
    add_test(NAME ${arg_NAME} COMMAND ${command})
  endif()
  if(NOT arg_TIMEOUT)
    set(arg_TIMEOUT 900)
  endif()
  set(environment ${VELMORA_WINE_ENVIRONMENT} ${arg_ENVIRONMENT})
  set(labels wine ${arg_LABELS})
  set_tests_properties(${arg_NAME} PROPERTIES
    FIXTURES_REQUIRED velmora_wine
    ENVIRONMENT "${environment}"
    LABELS "${labels}"
    TIMEOUT ${arg_TIMEOUT})
endfunction()

function(velmora_discover_wine_tests target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "TIMEOUT" "LABELS;ENVIRONMENT")
  _velmora_wine_fixture()
  if(NOT arg_TIMEOUT)
    set(arg_TIMEOUT 900)
  endif()
  set(list_var "${target}_WINE_TESTS")
  gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60 TEST_LIST ${list_var})
  # gtest_discover_tests() cannot hand list-valued properties (ENVIRONMENT,
  # LABELS) to the cases it finds; a file ctest reads after the discovered
  # cases sets them.
  set(environment ${VELMORA_WINE_ENVIRONMENT} ${arg_ENVIRONMENT})
  set(labels wine ${arg_LABELS})
  set(props "${CMAKE_CURRENT_BINARY_DIR}/${target}_wine_properties.cmake")
  file(WRITE "${props}"
    "foreach(t IN LISTS ${list_var})\n"
    "  set(labels [==[${labels}]==])\n"
    "  if(t MATCHES \"^Soak\\\\.\")\n"
    "    list(APPEND labels soak)\n"
    "  endif()\n"
    "  set_tests_properties(\"\${t}\" PROPERTIES\n"
    "    FIXTURES_REQUIRED velmora_wine\n"
    "    ENVIRONMENT [==[${environment}]==]\n"
    "    LABELS \"\${labels}\"\n"
    "    TIMEOUT ${arg_TIMEOUT})\n"
    "endforeach()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${props}")
endfunction()
