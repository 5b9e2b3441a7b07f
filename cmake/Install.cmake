# Installs the library, its header, and what pkg-config and CMake find them by. The copy may be moved.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

install(TARGETS KelvaraCore EXPORT KelvaraCore FILE_SET HEADERS)

set(package_directory ${CMAKE_INSTALL_LIBDIR}/cmake/KelvaraCore)
install(EXPORT KelvaraCore NAMESPACE Kelvara:: FILE KelvaraCoreConfig.cmake DESTINATION ${package_directory})
write_basic_package_version_file(KelvaraCoreConfigVersion.cmake COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/KelvaraCoreConfigVersion.cmake DESTINATION ${package_directory})

file(RELATIVE_PATH prefix_from_pkgconfig ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
file(RELATIVE_PATH libdir_from_prefix ${CMAKE_INSTALL_PREFIX} ${CMAKE_INSTALL_FULL_LIBDIR})
file(RELATIVE_PATH includedir_from_prefix ${CMAKE_INSTALL_PREFIX} ${CMAKE_INSTALL_FULL_INCLUDEDIR})
string(REGEX REPLACE "/$" "" prefix_from_pkgconfig ${prefix_from_pkgconfig})
configure_file(cmake/KelvaraCore.pc.in KelvaraCore.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/KelvaraCore.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
