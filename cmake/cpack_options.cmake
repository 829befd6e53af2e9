# Read by cpack for each generator (CPACK_PROJECT_CONFIG_FILE).

# Every time in a package is SOURCE_DATE_EPOCH, so that two builds of one commit give the same
# bytes. Unset, it is the time of the last commit, as Debian's reproducible builds take it; in a
# tree without git history (the source package), the date of the changelog's latest entry.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  set(lomvik_epoch)
  execute_process(COMMAND git -C "${CPACK_LOMVIK_SOURCE_DIR}" rev-parse --show-toplevel
                  OUTPUT_VARIABLE lomvik_top RESULT_VARIABLE lomvik_failed
                  OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  # Only the project's own history: a source tree unpacked inside another repository has none.
  if(NOT lomvik_failed AND lomvik_top STREQUAL CPACK_LOMVIK_SOURCE_DIR)
    execute_process(COMMAND git -C "${CPACK_LOMVIK_SOURCE_DIR}" log -1 --format=%ct
                    OUTPUT_VARIABLE lomvik_epoch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  endif()
  if(NOT lomvik_epoch MATCHES "^[0-9]+$")
    file(STRINGS "${CPACK_LOMVIK_SOURCE_DIR}/packaging/changelog" lomvik_signature
         REGEX "^ -- " LIMIT_COUNT 1)
    string(REGEX REPLACE "^ -- .*>  " "" lomvik_date "${lomvik_signature}")
    execute_process(COMMAND date -u -d "${lomvik_date}" +%s OUTPUT_VARIABLE lomvik_epoch
                    OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  endif()
  if(lomvik_epoch MATCHES "^[0-9]+$")
    set(ENV{SOURCE_DATE_EPOCH} ${lomvik_epoch})
  else()
    message(WARNING "No commit or changelog date for SOURCE_DATE_EPOCH: the packages carry "
                    "today's time")
  endif()
endif()

if(CPACK_GENERATOR STREQUAL "DEB")
  # Each .deb's description starts with its own synopsis; the project's summary would come first.
  unset(CPACK_PACKAGE_DESCRIPTION_SUMMARY)
  # Set here, not for every generator: the source package keeps the tree's own layout.
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  # A cross-build: the dependency on the C library is read from the programs, not by
  # dpkg-shlibdeps (cmake/libc_depends.cmake).
  if(CPACK_LOMVIK_READELF)
    include("${CPACK_LOMVIK_SOURCE_DIR}/cmake/libc_depends.cmake")
    lomvik_libc_depends(CPACK_DEBIAN_LOMVIK_PACKAGE_DEPENDS "${CPACK_LOMVIK_READELF}"
                        ${CPACK_LOMVIK_PROGRAMS})
  endif()
  # liblomvik1's dependencies (cmake/cpack_capi.cmake): dpkg-shlibdeps, run as CPack runs it, in a
  # native build; the C library version the library needs in a cross-build.
  if(CPACK_LOMVIK_SHARED_LIBRARY AND CPACK_LOMVIK_DPKG_SHLIBDEPS)
    set(lomvik_shlibdeps_dir "${CPACK_PACKAGE_DIRECTORY}/lomvik-shlibdeps")
    file(MAKE_DIRECTORY "${lomvik_shlibdeps_dir}/debian")
    file(TOUCH "${lomvik_shlibdeps_dir}/debian/control")
    # It warns that the library is not in its package's folder yet, which does not matter here.
    execute_process(COMMAND "${CPACK_LOMVIK_DPKG_SHLIBDEPS}" -O "${CPACK_LOMVIK_SHARED_LIBRARY}"
                    WORKING_DIRECTORY "${lomvik_shlibdeps_dir}" OUTPUT_VARIABLE lomvik_shlibdeps
                    ERROR_VARIABLE lomvik_shlibdeps_said RESULT_VARIABLE lomvik_shlibdeps_failed)
    file(REMOVE_RECURSE "${lomvik_shlibdeps_dir}")
    if(lomvik_shlibdeps_failed)
      message(FATAL_ERROR "dpkg-shlibdeps failed on liblomvik: ${lomvik_shlibdeps_said}")
    endif()
    string(REGEX REPLACE ".*shlibs:Depends=([^\n]*).*" "\\1" lomvik_shlibdeps "${lomvik_shlibdeps}")
    set(CPACK_DEBIAN_LIBLOMVIK1_PACKAGE_DEPENDS "${lomvik_shlibdeps}")
  elseif(CPACK_LOMVIK_SHARED_LIBRARY)
    include("${CPACK_LOMVIK_SOURCE_DIR}/cmake/libc_depends.cmake")
    lomvik_libc_depends(CPACK_DEBIAN_LIBLOMVIK1_PACKAGE_DEPENDS "${CPACK_LOMVIK_READELF}"
                        ${CPACK_LOMVIK_SHARED_LIBRARY})
  endif()
  # The Python module needs the C library and liblomvik1 (cmake/cpack_capi.cmake).
  if(CPACK_LOMVIK_PYTHON_MODULE)
    include("${CPACK_LOMVIK_SOURCE_DIR}/cmake/libc_depends.cmake")
    lomvik_libc_depends(lomvik_python_libc "${CPACK_LOMVIK_PYTHON_READELF}"
                        ${CPACK_LOMVIK_PYTHON_MODULE})
    set(CPACK_DEBIAN_PYTHON3-LOMVIK_PACKAGE_DEPENDS
        "${lomvik_python_libc}, ${CPACK_DEBIAN_PYTHON3-LOMVIK_PACKAGE_DEPENDS}")
  endif()
elseif(CPACK_GENERATOR MATCHES "^(7Z|TBZ2|TGZ|TXZ|TZ|TZST|ZIP)$")
  # Each component's archive unpacks into one folder, as a whole archive does.
  set(CPACK_COMPONENT_INCLUDE_TOPLEVEL_DIRECTORY ON)
endif()
