# What a C or C++ program needs to use libfourpeel.so once installed: the
# library with its soname link and development link, the public headers
# in <includedir>/fourpeel (so that `#include "fourpeel_view.h"` works with
# the flags below), fourpeel.pc for pkg-config and a CMake package whose
# find_package(fourpeel) gives the imported target fourpeel::fourpeel.
include(CMakePackageConfigHelpers)

install(TARGETS fourpeel_library EXPORT fourpeelTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
# The renderer's public headers are its fourpeel*.h (peel.h is its own).
file(GLOB fourpeel_public_headers ${PROJECT_SOURCE_DIR}/peel/fourpeel*.h)
install(FILES ${PROJECT_SOURCE_DIR}/module/fourpeel.h ${fourpeel_public_headers}
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/fourpeel)

set(fourpeel_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/fourpeel)
install(EXPORT fourpeelTargets NAMESPACE fourpeel:: DESTINATION ${fourpeel_cmake_dir})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/fourpeelConfig.cmake.in
  ${PROJECT_BINARY_DIR}/fourpeelConfig.cmake INSTALL_DESTINATION ${fourpeel_cmake_dir})
# The soname changes with the major version, and so does compatibility.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/fourpeelConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/fourpeelConfig.cmake ${PROJECT_BINARY_DIR}/fourpeelConfigVersion.cmake
  DESTINATION ${fourpeel_cmake_dir})

# fourpeel.pc names the prefix given at install time (`cmake --install
# --prefix P` included), so it is written then rather than at configure time.
install(CODE "
  set(prefix \"\${CMAKE_INSTALL_PREFIX}\")
  set(libdir \"${CMAKE_INSTALL_LIBDIR}\")
  set(includedir \"${CMAKE_INSTALL_INCLUDEDIR}\")
  set(version \"${PROJECT_VERSION}\")
  configure_file(\"${PROJECT_SOURCE_DIR}/cmake/fourpeel.pc.in\" \"${PROJECT_BINARY_DIR}/install/fourpeel.pc\" @ONLY)
  file(INSTALL \"${PROJECT_BINARY_DIR}/install/fourpeel.pc\"
    DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/pkgconfig\")
")
