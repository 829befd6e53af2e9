# Packages, made with cpack in the build folder: two .debs on Linux (build them from the release
# preset: cmake --workflow --preset release), two zips on Windows. Each component of
# cmake/install.cmake is one package.

set(CPACK_PACKAGE_NAME lomvik)
set(CPACK_PACKAGE_VENDOR "The Lomvik authors")
set(CPACK_PACKAGE_CONTACT "${lomvik_maintainer}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "ZK8/ZK9 crc calculator: stamps and checks CRC-16 inf files")
set(CPACK_PACKAGE_HOMEPAGE_URL "${PROJECT_HOMEPAGE_URL}")
set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_CURRENT_SOURCE_DIR}/LICENSE)
set(CPACK_RESOURCE_FILE_README ${CMAKE_CURRENT_SOURCE_DIR}/README.md)
set(CPACK_COMPONENTS_ALL lomvik liblomvik-dev)
set(CPACK_STRIP_FILES ON)
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_SOURCE_DIR}/cmake/cpack_options.cmake)
# The packages go to the build folder wherever cpack is run; never into the source tree.
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
# Folders in the packages are rwxr-xr-x, and a .deb's own members 100644, whatever the umask.
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_SOURCE_DIR}/cmake/cpack_staging.cmake)
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_CURRENT_SOURCE_DIR}/cmake/cpack_deb_modes.cmake)
# Values reach cpack as written here (the source package's patterns hold backslashes).
set(CPACK_VERBATIM_VARIABLES ON)

# Debian: lomvik and liblomvik-dev.
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${lomvik_maintainer}")
set(CPACK_DEBIAN_PACKAGE_SOURCE lomvik)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${PROJECT_HOMEPAGE_URL}")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(CPACK_DEBIAN_LOMVIK_PACKAGE_NAME lomvik)
set(CPACK_DEBIAN_LOMVIK_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_LOMVIK_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION_SUMMARY}
Lomvik computes a 16-bit CRC over every byte of a data file, stamps it into a
companion text file, the inf file (the data file's name with .inf appended),
and seals the inf file with the CRC of its own content.

Lomvik-stamp stamps whole folders in one run, creating missing inf files,
updating those whose data file changed after them and reporting damage.

Lomvik-check verifies data files, or whole folders of them, against their inf
files: the inf file is well formed, its seal matches its content and its data
CRC matches the data file.")
find_program(LOMVIK_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(LOMVIK_DPKG_SHLIBDEPS AND NOT CMAKE_CROSSCOMPILING)
  set(CPACK_DEBIAN_LOMVIK_PACKAGE_SHLIBDEPS ON)
elseif(NOT WIN32)
  # dpkg-shlibdeps reads this machine's libraries, not the target's (or is not installed):
  # cmake/cpack_options.cmake reads the C library version that the programs need with readelf.
  set(CPACK_LOMVIK_READELF ${CMAKE_READELF})
  set(CPACK_LOMVIK_PROGRAMS ${CMAKE_CURRENT_BINARY_DIR}/Lomvik
                            ${CMAKE_CURRENT_BINARY_DIR}/Lomvik-check
                            ${CMAKE_CURRENT_BINARY_DIR}/Lomvik-stamp)
endif()
if(CMAKE_CROSSCOMPILING AND NOT WIN32)
  # dpkg would name this machine's architecture.
  if(lomvik_cpu MATCHES "^(aarch64|arm64)$")
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE arm64)
  elseif(lomvik_cpu MATCHES "^arm")
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE armhf)
  elseif(lomvik_cpu MATCHES "^(x86_64|amd64)$")
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE amd64)
  else()
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${lomvik_cpu})  # s390x, ppc64el, riscv64: the same name
  endif()
endif()

set(CPACK_DEBIAN_LIBLOMVIK-DEV_PACKAGE_NAME liblomvik-dev)
set(CPACK_DEBIAN_LIBLOMVIK-DEV_PACKAGE_SECTION libdevel)
# The CMake package names the installed programs, for lomvik_stamp().
set(CPACK_DEBIAN_LIBLOMVIK-DEV_PACKAGE_DEPENDS "lomvik (= ${PROJECT_VERSION})")
set(CPACK_DEBIAN_LIBLOMVIK-DEV_DESCRIPTION
    "static library and headers of the ZK8/ZK9 crc calculator
The CRC-16 engine and the inf file operations of Lomvik as a static C++20
library, for programs that compute the CRC or read and write inf files, with
its headers (#include <lomvik/crc/crc16.h>), a pkg-config file and a CMake
package.

The CMake package also offers lomvik_stamp() and lomvik_stamp_file(), which
give the files a build makes their inf files, as Lomvik -n writes them.")

# Windows: lomvik-<version>-win64.zip with the programs, README.md and LICENSE, and
# liblomvik-dev-<version>-win64.zip with the library, headers and CMake package.
set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(lomvik_windows win64)
else()
  set(lomvik_windows win32)
endif()
set(CPACK_ARCHIVE_LOMVIK_FILE_NAME lomvik-${PROJECT_VERSION}-${lomvik_windows})
set(CPACK_ARCHIVE_LIBLOMVIK-DEV_FILE_NAME liblomvik-dev-${PROJECT_VERSION}-${lomvik_windows})

# The source package: lomvik-<version>.tar.gz, the files of the source tree without the version
# control data, build trees or editor files.
set(CPACK_SOURCE_GENERATOR TGZ)
set(CPACK_SOURCE_PACKAGE_FILE_NAME lomvik-${PROJECT_VERSION})
set(lomvik_ignored_trees ${CMAKE_CURRENT_SOURCE_DIR}/build ${CMAKE_CURRENT_SOURCE_DIR}/out
                         ${CMAKE_CURRENT_BINARY_DIR})
set(CPACK_SOURCE_IGNORE_FILES "/\\.git/" "/\\.git$" "\\.swp$" "~$" "/\\.#" "/#")
foreach(tree IN LISTS lomvik_ignored_trees)
  string(REGEX REPLACE "([][+.*?()^$|\\])" "\\\\\\1" tree "${tree}")
  list(APPEND CPACK_SOURCE_IGNORE_FILES "^${tree}/")
endforeach()
set(CPACK_LOMVIK_SOURCE_DIR ${CMAKE_CURRENT_SOURCE_DIR})

# liblomvik1 and python3-lomvik.
include(cmake/cpack_capi.cmake)

if(WIN32)
  set(CPACK_GENERATOR ZIP)
else()
  set(CPACK_GENERATOR DEB)
endif()
include(CPack)
