# SPDX-License-Identifier: Zlib
# The image file library's unit tests on Windows: built by the Windows cross-build
# (windows_programs, tests/e2e/windows_build.cmake, which includes this) and run under Wine in
# the test run's prefix, each case a CTest case of its own, wine.imagefiles.SUITE.CASE. Wine
# starts slowly, so the program runs once, in the fixture test wine.imagefiles, and each case
# then gives its result from that run's log (wine_tests.sh). The cases are listed under Wine when
# the program is built, which makes the prefix if it is not there yet, and read by CTest when it
# starts.
#
# Takes from windows_build.cmake: E2E_WINE, E2E_WINESERVER, wine_prefix and windows_unit_tests,
# the program.
set(wine_tests_script ${CMAKE_CURRENT_LIST_DIR}/wine_tests.sh)
set(wine_tests_dir ${PROJECT_BINARY_DIR}/wine-imagefiles)
set(wine_tests_list ${wine_tests_dir}/cases.txt)
set(wine_tests_log ${wine_tests_dir}/imagefiles_tests.log)
file(MAKE_DIRECTORY ${wine_tests_dir})

add_custom_command(OUTPUT ${wine_tests_list}
  COMMAND sh ${wine_tests_script} list ${E2E_WINE} ${E2E_WINESERVER} ${wine_prefix}
          ${windows_unit_tests} ${wine_tests_list}
  DEPENDS ${windows_unit_tests} ${wine_tests_script}
  COMMENT "Listing the image file library's unit tests under Wine")
add_custom_target(wine_imagefiles_cases ALL DEPENDS ${wine_tests_list})
add_dependencies(wine_imagefiles_cases windows_programs)

add_test(NAME wine.imagefiles
  COMMAND sh ${wine_tests_script} run ${E2E_WINE} ${E2E_WINESERVER} ${wine_prefix}
          ${windows_unit_tests} ${wine_tests_log})
set_tests_properties(wine.imagefiles PROPERTIES FIXTURES_SETUP wine_imagefiles
  FIXTURES_REQUIRED wine TIMEOUT 600 LABELS wine)

set(wine_tests_cases ${CMAKE_CURRENT_BINARY_DIR}/wine_imagefiles_cases.cmake)
file(WRITE ${wine_tests_cases}
  "if(EXISTS [==[${wine_tests_list}]==])\n"
  "  file(STRINGS [==[${wine_tests_list}]==] cases)\n"
  "  foreach(case IN LISTS cases)\n"
  "    add_test(wine.imagefiles.\${case} sh [==[${wine_tests_script}]==] case\n"
  "      [==[${wine_tests_log}]==] \${case})\n"
  "    set_tests_properties(wine.imagefiles.\${case} PROPERTIES\n"
  "      FIXTURES_REQUIRED wine_imagefiles SKIP_REGULAR_EXPRESSION [==[\\[  SKIPPED \\]]==]\n"
  "      TIMEOUT 60 LABELS wine)\n"
  "  endforeach()\n"
  "endif()\n")
set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${wine_tests_cases})
