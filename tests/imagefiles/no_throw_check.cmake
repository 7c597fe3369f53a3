# SPDX-License-Identifier: Zlib
# cmake -DNM=... -DLIBRARY=libimagefiles.a -P no_throw_check.cmake: fails when the library calls
# anything that throws (operator new, the C++ runtime's __throw_ helpers, a throw of its own): an
# exception from it would cross its C functions and end the program. Its memory comes from
# AllocateMemory, which gives null instead (scratch_memory.h).
execute_process(COMMAND ${NM} -u ${LIBRARY} OUTPUT_VARIABLE symbols RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${NM} -u ${LIBRARY} failed")
endif()
string(REGEX MATCHALL "[^\n]*(_Znw|_Zna|__cxa_throw|__cxa_allocate_exception|__throw_)[^\n]*"
  found "${symbols}")
if(found)
  string(REPLACE ";" "\n" found "${found}")
  message(FATAL_ERROR "the image file library calls what throws:\n${found}")
endif()
message(STATUS "nothing in ${LIBRARY} throws")
