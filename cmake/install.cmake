# Install rules, in two components that become the two Debian packages (and the two Windows
# zips): lomvik, the programs with their manual pages, completions and documents; and
# liblomvik-dev, the static library, its headers, the CMake package and the pkg-config file.
# Included from the top CMakeLists.txt.

include(CMakePackageConfigHelpers)

set(lomvik_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/lomvik)
set(lomvik_dev_docdir ${CMAKE_INSTALL_DATAROOTDIR}/doc/liblomvik-dev)

# The programs. They are in the export set too, as lomvik::Lomvik, lomvik::Lomvik-check and
# lomvik::Lomvik-stamp, for lomvik_stamp(); so the CMake package (liblomvik-dev) needs the programs
# (lomvik) beside it.
install(TARGETS Lomvik Lomvik-check Lomvik-stamp EXPORT lomvikTargets
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT lomvik)
# Installed, the programs carry no .comment section, the names and versions of the compilers that
# built their parts (lintian reports it): the project's own code is compiled without one
# (-fno-ident), but the C library's start files and the static C++ runtime bring theirs.
if(CMAKE_EXECUTABLE_FORMAT STREQUAL "ELF" AND CMAKE_OBJCOPY)
  foreach(program Lomvik Lomvik-check Lomvik-stamp)
    install(CODE "
      execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --remove-section=.comment
        \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/${program}\"
        COMMAND_ERROR_IS_FATAL ANY)
      " COMPONENT lomvik)
  endforeach()
endif()

# The library and its public headers.
install(TARGETS lomvik_core EXPORT lomvikTargets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT liblomvik-dev)
install(DIRECTORY include/lomvik DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT liblomvik-dev
        FILES_MATCHING PATTERN "*.h")

# The CMake package: find_package(lomvik) gives lomvik::core, lomvik::Lomvik, lomvik_stamp() and
# lomvik_stamp_file().
install(EXPORT lomvikTargets NAMESPACE lomvik:: DESTINATION ${lomvik_cmake_dir}
        COMPONENT liblomvik-dev)
configure_package_config_file(cmake/lomvikConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/lomvikConfig.cmake INSTALL_DESTINATION ${lomvik_cmake_dir})
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/lomvikConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/lomvikConfig.cmake
              ${CMAKE_CURRENT_BINARY_DIR}/lomvikConfigVersion.cmake
              cmake/lomvikStamp.cmake
        DESTINATION ${lomvik_cmake_dir} COMPONENT liblomvik-dev)

# The pkg-config file. On Linux, the static library by its file name: -llomvik would take the
# shared library beside it (cmake/capi.cmake), which exports only the C interface.
# The static library's --state needs SQLite (cmake/sqlite.cmake), shared.
set(lomvik_pc_sqlite "")
if(LOMVIK_STATE)
  set(lomvik_pc_sqlite " -lsqlite3")
endif()
if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
  set(lomvik_pc_library "-l:liblomvik.a")
else()
  set(lomvik_pc_library "-llomvik")
endif()
if(WIN32)
  # A zip is unpacked anywhere: the prefix is found from the place of the .pc file.
  file(RELATIVE_PATH lomvik_pc_up /p/${CMAKE_INSTALL_LIBDIR}/pkgconfig /p)
  string(REGEX REPLACE "/$" "" lomvik_pc_up "${lomvik_pc_up}")
  set(lomvik_pc_prefix "\${pcfiledir}/${lomvik_pc_up}")
  configure_file(cmake/lomvik.pc.in lomvik.pc @ONLY)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/lomvik.pc
          DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT liblomvik-dev)
else()
  # The prefix is the one installed to (cmake --install --prefix, or /usr in a .deb), known only
  # at install time. rw-r--r-- as install(FILES) gives, not the umask's mode.
  set(lomvik_pc_prefix "@lomvik_pc_prefix@")
  configure_file(cmake/lomvik.pc.in lomvik.pc.in @ONLY)
  install(CODE "
    set(lomvik_pc_prefix \"\${CMAKE_INSTALL_PREFIX}\")
    set(lomvik_pc \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/pkgconfig/lomvik.pc\")
    message(STATUS \"Installing: \${lomvik_pc}\")
    configure_file(\"${CMAKE_CURRENT_BINARY_DIR}/lomvik.pc.in\" \"\${lomvik_pc}\" @ONLY
                   FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
    list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\${lomvik_pc}\")
    " COMPONENT liblomvik-dev)
endif()

if(WIN32)
  # The zips: README.md and LICENSE at the top, beside bin/.
  install(FILES README.md LICENSE DESTINATION . COMPONENT lomvik)
  install(FILES LICENSE DESTINATION . COMPONENT liblomvik-dev)
  return()
endif()

# Manual pages and changelogs are installed compressed with gzip -9n: no name and no time in the
# header, the same bytes from every build.
find_program(LOMVIK_GZIP gzip REQUIRED)
function(lomvik_gzip source output)
  add_custom_command(OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -DGZIP=${LOMVIK_GZIP} -DINPUT=${source} -DOUTPUT=${output}
            -P ${CMAKE_CURRENT_SOURCE_DIR}/cmake/gzip.cmake
    DEPENDS ${source} ${CMAKE_CURRENT_SOURCE_DIR}/cmake/gzip.cmake VERBATIM)
endfunction()
set(lomvik_gzipped)
foreach(page Lomvik.1 Lomvik-check.1 Lomvik-stamp.1)
  # The version in the page's title line is the project's.
  configure_file(docs/${page} man/${page} @ONLY)
  lomvik_gzip(${CMAKE_CURRENT_BINARY_DIR}/man/${page} ${CMAKE_CURRENT_BINARY_DIR}/${page}.gz)
  list(APPEND lomvik_gzipped ${CMAKE_CURRENT_BINARY_DIR}/${page}.gz)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/${page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
          COMPONENT lomvik)
endforeach()

# A Debian changelog; its latest entry must name this version.
file(STRINGS packaging/changelog lomvik_changelog_top LIMIT_COUNT 1)
if(NOT lomvik_changelog_top MATCHES "^lomvik \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "packaging/changelog: the latest entry is not for version "
                      "${PROJECT_VERSION}: ${lomvik_changelog_top}")
endif()
lomvik_gzip(${CMAKE_CURRENT_SOURCE_DIR}/packaging/changelog
            ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz)
list(APPEND lomvik_gzipped ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz)
add_custom_target(lomvik_gzipped_docs ALL DEPENDS ${lomvik_gzipped})

# The copyright file in Debian's machine-readable format, its licence text taken from LICENSE.
file(READ LICENSE lomvik_licence)
string(FIND "${lomvik_licence}" "Permission is hereby granted" lomvik_licence_start)
string(SUBSTRING "${lomvik_licence}" ${lomvik_licence_start} -1 lomvik_licence)
string(STRIP "${lomvik_licence}" lomvik_licence)
string(REPLACE "\n\n" "\n.\n" lomvik_licence "${lomvik_licence}")
string(REPLACE "\n" "\n " lomvik_licence " ${lomvik_licence}")
configure_file(packaging/copyright.in copyright @ONLY)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS LICENSE packaging/changelog)

install(FILES README.md ${CMAKE_CURRENT_BINARY_DIR}/copyright
              ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT lomvik)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/copyright ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz
        DESTINATION ${lomvik_dev_docdir} COMPONENT liblomvik-dev)
install(FILES completions/Lomvik completions/Lomvik-check completions/Lomvik-stamp
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/bash-completion/completions COMPONENT lomvik)
