# SPDX-License-Identifier: Zlib
# pixelops.pc for pkg-config, installed beside the CMake package. Its prefix is the folder the
# .pc file lies in, some levels up (${pcfiledir}/../..), so that the file names no folder of the
# machine it was built or installed on and the install tree can be moved. Only a libdir given as
# an absolute path takes the prefix given at install time (cmake --install --prefix).
set(pixelops_pc_dir ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
set(pixelops_pc_includedir "${CMAKE_INSTALL_INCLUDEDIR}")
if(NOT IS_ABSOLUTE "${pixelops_pc_includedir}")
  set(pixelops_pc_includedir "\${prefix}/${pixelops_pc_includedir}")
endif()
set(pixelops_pc_libdir "${CMAKE_INSTALL_LIBDIR}")
if(NOT IS_ABSOLUTE "${pixelops_pc_libdir}")
  set(pixelops_pc_libdir "\${prefix}/${pixelops_pc_libdir}")
endif()

# What the library needs from the C++ runtime (GCC: -lstdc++ -lm), for a program linked by the
# C compiler. It needs no thread library: its atomics are lock-free, and it starts no threads.
include(${CMAKE_CURRENT_LIST_DIR}/cxx_runtime.cmake)
pixelops_get_cxx_runtime(runtime)
set(pixelops_pc_runtime "")
foreach(library IN LISTS runtime)
  if(library MATCHES "^-" OR IS_ABSOLUTE "${library}")
    string(APPEND pixelops_pc_runtime " ${library}")
  else()
    string(APPEND pixelops_pc_runtime " -l${library}")
  endif()
endforeach()
# The shared library names the runtime itself: only a static link adds it (Libs.private). A
# static library alone gives it in Libs, as every link of it is static.
get_target_property(pixelops_pc_type imagefiles TYPE)
set(pixelops_pc_libs "-L\${libdir} -lpixelops-imagefiles")
set(pixelops_pc_libs_private "")
if(pixelops_pc_type STREQUAL "SHARED_LIBRARY")
  string(STRIP "Libs.private:${pixelops_pc_runtime}" pixelops_pc_libs_private)
else()
  string(APPEND pixelops_pc_libs "${pixelops_pc_runtime}")
endif()

if(IS_ABSOLUTE "${pixelops_pc_dir}")
  # Everything now but the prefix, which the install step fills in just before it installs the
  # file.
  set(pixelops_pc_prefix "@CMAKE_INSTALL_PREFIX@")
  configure_file(cmake/pixelops.pc.in ${PROJECT_BINARY_DIR}/pixelops.pc.in @ONLY)
  install(CODE "configure_file(\"${PROJECT_BINARY_DIR}/pixelops.pc.in\"
                               \"${PROJECT_BINARY_DIR}/pixelops.pc\" @ONLY)")
else()
  # From the .pc file's folder up to the prefix: one ".." for each part of the folder's name.
  file(RELATIVE_PATH up "/prefix/${pixelops_pc_dir}" "/prefix")
  string(REGEX REPLACE "/$" "" up "${up}")
  set(pixelops_pc_prefix "\${pcfiledir}/${up}")
  configure_file(cmake/pixelops.pc.in ${PROJECT_BINARY_DIR}/pixelops.pc @ONLY)
endif()
install(FILES ${PROJECT_BINARY_DIR}/pixelops.pc DESTINATION ${pixelops_pc_dir})
