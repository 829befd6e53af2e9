# The packages of the C interface and of the Python module (cmake/capi.cmake, python/): liblomvik1,
# the shared library, with a symbols file; liblomvik-dev gains the C header, the .so link and
# lomvik-c.pc; python3-lomvik, the module for the system's Python (native builds only). Included
# from cmake/packaging.cmake before CPack.

if(NOT LOMVIK_SHARED_LIBRARY)
  return()
endif()

list(APPEND CPACK_COMPONENTS_ALL liblomvik1)
set(CPACK_DEBIAN_LIBLOMVIK1_PACKAGE_NAME liblomvik1)
set(CPACK_DEBIAN_LIBLOMVIK1_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_LIBLOMVIK1_DESCRIPTION
    "shared library of the ZK8/ZK9 crc calculator
The CRC-16 engine, the inf file operations and the folder engine of Lomvik
behind a plain C interface (lomvik.h, in liblomvik-dev), for programs in C and
in any language that calls C: the CRC of a buffer or of a file, one data file
stamped or checked as the programs do it, and whole folders checked or stamped
with each file's result handed to a callback.")
# The symbols file lists every function with the version that brought it, the shlibs file names
# the package for older tools; the trigger runs ldconfig once the library is unpacked or removed.
configure_file(packaging/liblomvik1/shlibs.in ${CMAKE_CURRENT_BINARY_DIR}/liblomvik1/shlibs @ONLY)
set(CPACK_DEBIAN_LIBLOMVIK1_PACKAGE_CONTROL_EXTRA
    ${CMAKE_CURRENT_SOURCE_DIR}/packaging/liblomvik1/symbols
    ${CMAKE_CURRENT_BINARY_DIR}/liblomvik1/shlibs
    ${CMAKE_CURRENT_SOURCE_DIR}/packaging/liblomvik1/triggers)
# The library's own dependencies are found by cmake/cpack_options.cmake, with dpkg-shlibdeps in a
# native build and from the library's symbol versions in a cross-build: CPack's own
# CPACK_DEBIAN_<component>_PACKAGE_SHLIBDEPS would also put ldconfig calls into maintainer
# scripts, which the trigger makes needless (lintian warns of them).
set(CPACK_LOMVIK_SHARED_LIBRARY ${CMAKE_CURRENT_BINARY_DIR}/liblomvik.so.${PROJECT_VERSION})
if(LOMVIK_DPKG_SHLIBDEPS AND NOT CMAKE_CROSSCOMPILING)
  set(CPACK_LOMVIK_DPKG_SHLIBDEPS ${LOMVIK_DPKG_SHLIBDEPS})
endif()

set(CPACK_DEBIAN_LIBLOMVIK-DEV_PACKAGE_DEPENDS
    "lomvik (= ${PROJECT_VERSION}), liblomvik1 (= ${PROJECT_VERSION})")
if(LOMVIK_STATE)
  # The static library's --state links SQLite (cmake/sqlite.cmake).
  string(APPEND CPACK_DEBIAN_LIBLOMVIK-DEV_PACKAGE_DEPENDS ", libsqlite3-dev")
endif()
set(CPACK_DEBIAN_LIBLOMVIK-DEV_DESCRIPTION
    "development files of the ZK8/ZK9 crc calculator's library
The C interface of liblomvik1 (#include <lomvik.h>, pkg-config lomvik-c, or
lomvik::lomvik in CMake), the stable promise of the library; and the CRC-16
engine and inf file operations of Lomvik as a static C++20 library, for
programs that compute the CRC or read and write inf files, with its headers
(#include <lomvik/crc/crc16.h>), a pkg-config file (lomvik) and a CMake
package (lomvik::core).

The CMake package also offers lomvik_stamp() and lomvik_stamp_file(), which
give the files a build makes their inf files, as Lomvik -n writes them.")

if(LOMVIK_PYTHON_MODULE)
  list(APPEND CPACK_COMPONENTS_ALL python3-lomvik)
  set(CPACK_DEBIAN_PYTHON3-LOMVIK_PACKAGE_NAME python3-lomvik)
  set(CPACK_DEBIAN_PYTHON3-LOMVIK_PACKAGE_SECTION python)
  # The module is built for one version of Python; cmake/cpack_options.cmake adds the C library.
  set(CPACK_DEBIAN_PYTHON3-LOMVIK_PACKAGE_DEPENDS
      "liblomvik1 (= ${PROJECT_VERSION}), python3 (>= ${Python3_VERSION_MAJOR}.${Python3_VERSION_MINOR}~), python3 (<< ${Python3_VERSION_MAJOR}.${lomvik_python_next_minor})")
  set(CPACK_LOMVIK_PYTHON_MODULE ${LOMVIK_PYTHON_MODULE})
  set(CPACK_LOMVIK_PYTHON_READELF ${CMAKE_READELF})
  set(CPACK_DEBIAN_PYTHON3-LOMVIK_DESCRIPTION
      "ZK8/ZK9 crc calculator for Python 3
The lomvik module: the tool's CRC-16 over any bytes-like object (crc16, and
Crc16 with the hashlib interface), the CRC of a file, one data file stamped or
checked as the programs Lomvik, Lomvik-stamp and Lomvik-check do it, and whole
folders checked or stamped, each file's result as the iteration finds it. The
Python lock is released while files are read and large buffers checksummed.")
endif()
