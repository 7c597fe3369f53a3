# SPDX-License-Identifier: Zlib
# The Windows build of the programs for the end-to-end tests: cross-built with mingw-w64 beside
# this build and run by Wine in a prefix of this build's own, made once per test run by the
# fixture test e2e.wine_prefix. Without mingw-w64 or Wine the Wine cases are not generated.
#
# Sets, on e2e_harness, what program_builds.h needs for its "wine" build.
option(PIXELOPS_WINE_TESTS "Also run the end-to-end tests on the Windows build under Wine" ON)
set(E2E_WINDOWS_BIN_DIR "" CACHE PATH "Windows build (.exe) to test when this build makes none")

if(NOT PIXELOPS_WINE_TESTS)
  return()
endif()

# Wine as scripts/wine.sh finds it (the benchmark finds it the same way); set E2E_WINE and
# E2E_WINESERVER to choose another.
set(wine_script ${CMAKE_CURRENT_SOURCE_DIR}/../../scripts/wine.sh)
if(NOT E2E_WINE OR NOT E2E_WINESERVER)
  execute_process(
    COMMAND sh -c ". \"$0\" && pixelops_find_wine && printf '%s\\n%s' \"$wine\" \"$wineserver\""
            ${wine_script}
    OUTPUT_VARIABLE found RESULT_VARIABLE not_found)
  if(not_found EQUAL 0)
    string(REPLACE "\n" ";" found "${found}")
    list(GET found 0 wine)
    list(GET found 1 wineserver)
    set(E2E_WINE ${wine} CACHE FILEPATH "Wine's 64-bit loader" FORCE)
    set(E2E_WINESERVER ${wineserver} CACHE FILEPATH "Wine's server" FORCE)
  endif()
endif()
find_program(E2E_MINGW_CXX x86_64-w64-mingw32-g++)

set(windows_bin_dir "")
set(windows_unit_tests "")
if(TARGET glyph_demo AND E2E_MINGW_CXX AND E2E_WINE AND E2E_WINESERVER)
  include(ExternalProject)
  # The image file library's unit tests too, where GoogleTest's source is there to build them
  # with (tests/imagefiles/wine_tests.cmake runs them).
  set(PIXELOPS_GTEST_SOURCE_DIR /usr/src/googletest CACHE PATH
      "GoogleTest's source, for the Windows build of the image file library's unit tests")
  set(unit_test_args -DPIXELOPS_WINDOWS_UNIT_TESTS=OFF)
  if(TARGET imagefiles_tests AND EXISTS ${PIXELOPS_GTEST_SOURCE_DIR}/googletest/CMakeLists.txt)
    set(windows_unit_tests ${PROJECT_BINARY_DIR}/windows/bin/imagefiles_tests.exe)
    set(unit_test_args -DPIXELOPS_WINDOWS_UNIT_TESTS=ON
      -DPIXELOPS_GTEST_SOURCE_DIR=${PIXELOPS_GTEST_SOURCE_DIR} -DSTB_INCLUDE_DIR=${STB_INCLUDE_DIR}
      -DPIXELOPS_CORPUS_DIR=${PIXELOPS_CORPUS_DIR})
  endif()
  # The whole tree again for Windows; built with every build of this one, so the tests never
  # see stale programs.
  ExternalProject_Add(windows_programs
    SOURCE_DIR ${PROJECT_SOURCE_DIR}
    BINARY_DIR ${PROJECT_BINARY_DIR}/windows
    CMAKE_ARGS
      -DCMAKE_TOOLCHAIN_FILE=${PROJECT_SOURCE_DIR}/cmake/mingw-w64-x86_64.cmake
      -DCMAKE_BUILD_TYPE=Release -DPIXELOPS_TESTS=OFF ${unit_test_args}
    INSTALL_COMMAND ""
    BUILD_ALWAYS ON
    BUILD_BYPRODUCTS ${windows_unit_tests})
  add_dependencies(e2e_harness windows_programs)
  set(windows_bin_dir ${PROJECT_BINARY_DIR}/windows/bin)
elseif(E2E_WINDOWS_BIN_DIR AND E2E_WINE AND E2E_WINESERVER)
  set(windows_bin_dir ${E2E_WINDOWS_BIN_DIR})
endif()

if(NOT windows_bin_dir)
  message(STATUS "End-to-end tests on the Windows build under Wine: off (needs x86_64-w64-mingw32-g++, "
                 "wine64 and wineserver; Debian: g++-mingw-w64-x86-64-win32 wine64)")
  return()
endif()
message(STATUS "End-to-end tests on the Windows build under Wine: ${E2E_WINE}")

set(wine_prefix ${PROJECT_BINARY_DIR}/wine-prefix)
target_compile_definitions(e2e_harness PUBLIC
  E2E_WINDOWS_BIN_DIR="${windows_bin_dir}" E2E_WINE="${E2E_WINE}" E2E_WINESERVER="${E2E_WINESERVER}"
  E2E_WINE_PREFIX="${wine_prefix}" E2E_WINE_RUN="${CMAKE_CURRENT_SOURCE_DIR}/wine_run.sh")

set(wine_prefix_script ${CMAKE_CURRENT_SOURCE_DIR}/wine_prefix.sh)
add_test(NAME e2e.wine_prefix COMMAND sh ${wine_prefix_script} start ${E2E_WINE} ${E2E_WINESERVER}
  ${wine_prefix})
set_tests_properties(e2e.wine_prefix PROPERTIES FIXTURES_SETUP wine TIMEOUT 180 LABELS e2e)
add_test(NAME e2e.wine_stop COMMAND sh ${wine_prefix_script} stop ${E2E_WINE} ${E2E_WINESERVER}
  ${wine_prefix})
set_tests_properties(e2e.wine_stop PROPERTIES FIXTURES_CLEANUP wine TIMEOUT 60 LABELS e2e)

# Every discovered case of a "wine" build needs the prefix: it must not start before the prefix
# is made, nor run on while e2e.wine_stop ends the servers of the prefix's clones (a program
# whose server ends while it starts exits with 1 and says nothing). Such a case is known by its
# name, whose parameter part starts with "wine" (".../wine", ".../wine_Bmp1x1"). The cases are
# known only once the test programs are built, so a script that CTest reads after the discovered
# lists finds them; it is added when this directory is done, after every gtest_discover_tests
# here.
function(e2e_require_wine_prefix)
  get_property(targets DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR} PROPERTY BUILDSYSTEM_TARGETS)
  set(script ${CMAKE_CURRENT_BINARY_DIR}/wine_cases.cmake)
  file(WRITE ${script} "foreach(list ${targets})\n"
    "  foreach(name IN LISTS \${list}_TESTS)\n"
    "    if(name MATCHES \"/wine(_|$)\")\n"
    "      set_tests_properties(\"\${name}\" PROPERTIES FIXTURES_REQUIRED wine)\n"
    "    endif()\n"
    "  endforeach()\n"
    "endforeach()\n")
  set_property(DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR} APPEND PROPERTY TEST_INCLUDE_FILES ${script})
endfunction()
cmake_language(DEFER CALL e2e_require_wine_prefix)

if(windows_unit_tests)
  include(${CMAKE_CURRENT_SOURCE_DIR}/../imagefiles/wine_tests.cmake)
endif()
