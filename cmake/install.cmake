# Installation: the library, its headers under include/qzrtf/ (folders kept, as they include each
# other by folder), the command, a CMake package (qzrtf::qzrtf) and a pkg-config file.
include(CMakePackageConfigHelpers)
set(QZ_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/qzrtf)

install(TARGETS qzrtf EXPORT qzrtfTargets ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(TARGETS qzrtf_cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
foreach(header ${QZ_LIB_HEADERS})
  file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${header})
  get_filename_component(rel_dir ${rel} DIRECTORY)
  install(FILES ${header} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/qzrtf/${rel_dir})
endforeach()
install(FILES ${CMAKE_SOURCE_DIR}/cmake/qzrtf.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/qzrtf)

install(EXPORT qzrtfTargets NAMESPACE qzrtf:: DESTINATION ${QZ_CMAKE_DIR})
configure_package_config_file(${CMAKE_SOURCE_DIR}/cmake/qzrtfConfig.cmake.in
  ${CMAKE_BINARY_DIR}/qzrtfConfig.cmake INSTALL_DESTINATION ${QZ_CMAKE_DIR})
write_basic_package_version_file(${CMAKE_BINARY_DIR}/qzrtfConfigVersion.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES ${CMAKE_BINARY_DIR}/qzrtfConfig.cmake ${CMAKE_BINARY_DIR}/qzrtfConfigVersion.cmake
  DESTINATION ${QZ_CMAKE_DIR})

file(RELATIVE_PATH QZ_PC_TO_PREFIX /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
configure_file(${CMAKE_SOURCE_DIR}/cmake/qzrtf.pc.in ${CMAKE_BINARY_DIR}/qzrtf.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/qzrtf.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
