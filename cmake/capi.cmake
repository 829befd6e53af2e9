# The C interface (capi/lomvik.h): in the static library for every platform, and, on Linux, the
# shared library liblomvik.so.1 that exports it alone. Included from the top CMakeLists.txt after
# cmake/install.cmake, whose copyright and changelog the packages of the shared library and the
# Python module carry too.

enable_language(C)

# The header's version is the project's (the shared library's major version is its ABI):
# lomvik.h includes lomvik_version.h, made here, which sits beside it once installed.
configure_file(capi/lomvik_version.h.in capi/lomvik_version.h @ONLY)

target_sources(lomvik_core PRIVATE capi/lomvik.cpp)
target_include_directories(lomvik_core PUBLIC $<BUILD_INTERFACE:${CMAKE_CURRENT_SOURCE_DIR}/capi>
                                              $<BUILD_INTERFACE:${CMAKE_CURRENT_BINARY_DIR}/capi>)
install(FILES capi/lomvik.h ${CMAKE_CURRENT_BINARY_DIR}/capi/lomvik_version.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT liblomvik-dev)

if(NOT CMAKE_SYSTEM_NAME STREQUAL "Linux")
  set(LOMVIK_SHARED_LIBRARY OFF)
  return()
endif()
set(LOMVIK_SHARED_LIBRARY ON)

# The library's objects go into the shared library too: position-independent, and hidden unless
# marked LOMVIK_API (the linker version script hides the rest as well).
set_target_properties(lomvik_core PROPERTIES POSITION_INDEPENDENT_CODE ON
                                             CXX_VISIBILITY_PRESET hidden
                                             VISIBILITY_INLINES_HIDDEN ON)

add_library(lomvik_shared SHARED capi/lomvik.cpp)
add_library(lomvik::lomvik ALIAS lomvik_shared)
set_target_properties(lomvik_shared PROPERTIES
  OUTPUT_NAME lomvik EXPORT_NAME lomvik
  VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR}
  CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON
  LINK_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/capi/lomvik.map)
target_include_directories(lomvik_shared INTERFACE
  $<BUILD_INTERFACE:${CMAKE_CURRENT_SOURCE_DIR}/capi>
  $<BUILD_INTERFACE:${CMAKE_CURRENT_BINARY_DIR}/capi>
  $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
target_link_libraries(lomvik_shared PRIVATE lomvik_core lomvik_warnings)
lomvik_link_sqlite(lomvik_shared SHARED)
# The shared library keeps 1.0's functions, whose structs had no size, for the programs built
# against 1.0 (capi/lomvik_1_0.h): a static library's programs are built against its own header.
target_compile_definitions(lomvik_shared PRIVATE LOMVIK_KEEP_1_0)
target_link_options(lomvik_shared PRIVATE
  -Wl,--version-script=${CMAKE_CURRENT_SOURCE_DIR}/capi/lomvik.map -Wl,--as-needed)
# A sanitizer's runtime comes with the program (clang links none into a shared library).
if(NOT CMAKE_CXX_FLAGS MATCHES "-fsanitize")
  target_link_options(lomvik_shared PRIVATE -Wl,--no-undefined)
endif()
if(LOMVIK_STATIC_RUNTIME)
  # As the programs: no C++ type crosses the interface, so the library carries its own runtime,
  # hidden, and needs only the C library (a Python module or a C program loads it without the
  # C++ runtime).
  target_link_options(lomvik_shared PRIVATE -static-libstdc++ -static-libgcc)
endif()

install(TARGETS lomvik_shared EXPORT lomvikTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT liblomvik1
        NAMELINK_COMPONENT liblomvik-dev)
if(CMAKE_OBJCOPY)
  # No .comment section, as in the programs: the static C++ runtime brings its own.
  install(CODE "
    execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --remove-section=.comment
      \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/liblomvik.so.${PROJECT_VERSION}\"
      COMMAND_ERROR_IS_FATAL ANY)
    " COMPONENT liblomvik1)
endif()
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/copyright ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/liblomvik1 COMPONENT liblomvik1)

# lomvik-c.pc: the C interface, through the shared library.
set(lomvik_c_pc_prefix "@lomvik_pc_prefix@")
configure_file(cmake/lomvik-c.pc.in lomvik-c.pc.in @ONLY)
install(CODE "
  set(lomvik_pc_prefix \"\${CMAKE_INSTALL_PREFIX}\")
  set(lomvik_pc \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/pkgconfig/lomvik-c.pc\")
  message(STATUS \"Installing: \${lomvik_pc}\")
  configure_file(\"${CMAKE_CURRENT_BINARY_DIR}/lomvik-c.pc.in\" \"\${lomvik_pc}\" @ONLY
                 FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\${lomvik_pc}\")
  " COMPONENT liblomvik-dev)

# The Python module (python/): built here for the python3-lomvik package and the tests, by pip
# from python/ alone.
add_subdirectory(python)
