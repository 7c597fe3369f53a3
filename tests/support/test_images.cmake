# SPDX-License-Identifier: Zlib
# The tests' image files, for the unit and end-to-end tests, the benchmarks and the fuzz seeds,
# whichever includes this first:
# - pixelops_test_encoder: the BMP and Targa encoder (image_encoder.cpp), which needs nothing
#   else, so that the end-to-end tests built on their own take it too;
# - pixelops_test_images: the encoder, the format table (test_formats.cpp) and the decoder
#   fixture table made with it (decode_fixtures.cpp), which name the library's functions; made
#   where the library is.
if(NOT TARGET pixelops_test_encoder)
  add_library(pixelops_test_encoder STATIC ${CMAKE_CURRENT_LIST_DIR}/image_encoder.cpp)
  target_include_directories(pixelops_test_encoder PUBLIC ${CMAKE_CURRENT_LIST_DIR})
  target_compile_features(pixelops_test_encoder PUBLIC cxx_std_17)
endif()
if(NOT TARGET pixelops_test_images AND TARGET imagefiles)
  add_library(pixelops_test_images STATIC ${CMAKE_CURRENT_LIST_DIR}/test_formats.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../imagefiles/decode_fixtures.cpp)
  target_include_directories(pixelops_test_images PUBLIC ${CMAKE_CURRENT_LIST_DIR}/../imagefiles)
  target_link_libraries(pixelops_test_images PUBLIC pixelops_test_encoder imagefiles)
endif()
