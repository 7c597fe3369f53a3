# SPDX-License-Identifier: Zlib
# The end-to-end harness (x11_harness.cpp and the headers beside it), for the end-to-end tests and
# the frame benchmark, whichever includes this first. Its image fixtures come from the tests'
# image encoder.
include(${CMAKE_CURRENT_LIST_DIR}/../support/test_images.cmake)
if(NOT TARGET e2e_harness)
  find_package(X11 REQUIRED)
  if(NOT TARGET X11::Xtst)
    message(FATAL_ERROR "The end-to-end harness needs the X test extension (libxtst-dev)")
  endif()
  add_library(e2e_harness STATIC ${CMAKE_CURRENT_LIST_DIR}/x11_harness.cpp)
  target_include_directories(e2e_harness PUBLIC ${CMAKE_CURRENT_LIST_DIR}
    ${CMAKE_CURRENT_LIST_DIR}/../support)
  target_link_libraries(e2e_harness PUBLIC X11::X11 X11::Xtst pixelops_test_encoder)
endif()
