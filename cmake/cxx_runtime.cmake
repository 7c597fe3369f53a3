# SPDX-License-Identifier: Zlib
# The libraries that the C++ compiler links and the C compiler does not (GCC: stdc++ and m): what
# a program linked by the C compiler needs for the image file library's C++ code.
function(pixelops_get_cxx_runtime out)
  set(runtime ${CMAKE_CXX_IMPLICIT_LINK_LIBRARIES})
  if(runtime)
    list(REMOVE_DUPLICATES runtime)
  endif()
  if(runtime AND CMAKE_C_IMPLICIT_LINK_LIBRARIES)
    list(REMOVE_ITEM runtime ${CMAKE_C_IMPLICIT_LINK_LIBRARIES})
  endif()
  set(${out} ${runtime} PARENT_SCOPE)
endfunction()
