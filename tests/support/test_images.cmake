# SPDX-License-Identifier: Zlib
# The tests' image files: the BMP and Targa encoder (image_encoder.cpp) and the decoder fixture
# table made with it (decode_fixtures.cpp), for the unit and end-to-end tests, the benchmark and
# the fuzz seeds, whichever includes this first.
if(NOT TARGET pixelops_test_images)
  add_library(pixelops_test_images STATIC ${CMAKE_CURRENT_LIST_DIR}/image_encoder.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../imagefiles/decode_fixtures.cpp)
  target_include_directories(pixelops_test_images PUBLIC ${CMAKE_CURRENT_LIST_DIR}
    ${CMAKE_CURRENT_LIST_DIR}/../imagefiles)
  target_compile_features(pixelops_test_images PUBLIC cxx_std_17)
endif()
