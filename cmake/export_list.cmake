# SPDX-License-Identifier: Zlib
# cmake -DHEADER=imagefiles.h -DOUTPUT=imagefiles.map -P export_list.cmake: the shared
# library's version script, which makes global the functions the public header declares and
# nothing else; with an OUTPUT ending in .def, the module-definition file that exports them alone
# from a Windows DLL. A function is a declaration at the start of a line, not a typedef or a
# static inline function that the header defines itself: words
# and stars, then its name and an opening parenthesis (as tests/consumer/exports_test.sh reads
# it).
file(READ ${HEADER} text)
string(PREPEND text "\n")
string(REGEX REPLACE "//[^\n]*" "" text "${text}")
string(REGEX MATCHALL "\n[A-Za-z_][A-Za-z0-9_ ]*[ *]+[A-Za-z_][A-Za-z0-9_]*\\(" declarations
       "${text}")
set(names "")
foreach(declaration IN LISTS declarations)
  if(declaration MATCHES "^\n *(typedef|static)")
    continue()
  endif()
  string(REGEX MATCH "([A-Za-z_][A-Za-z0-9_]*)\\($" name "${declaration}")
  list(APPEND names ${CMAKE_MATCH_1})
endforeach()
list(REMOVE_DUPLICATES names)
list(SORT names)
if(NOT names)
  message(FATAL_ERROR "no functions found in ${HEADER}")
endif()
if(OUTPUT MATCHES "\\.def$")
  string(REPLACE ";" "\n  " symbols "${names}")
  file(WRITE ${OUTPUT} "EXPORTS\n  ${symbols}\n")
else()
  string(REPLACE ";" ";\n    " symbols "${names}")
  file(WRITE ${OUTPUT} "{\n  global:\n    ${symbols};\n  local:\n    *;\n};\n")
endif()
