# SQLite, which --state keeps its database with (state/). The programs link the static
# libsqlite3.a, so that they keep depending on the C library alone; liblomvik.so.1 and the Python
# module the shared libsqlite3.so.0, so that a host process holds one SQLite. A build that finds
# neither for its target (Windows, a cross-build without the target's SQLite) has no --state.
# Included from the top CMakeLists.txt once lomvik_core is defined.

set(LOMVIK_STATE OFF)
if(NOT WIN32)
  find_path(LOMVIK_SQLITE_INCLUDE_DIR sqlite3.h)
  find_library(LOMVIK_SQLITE_STATIC NAMES libsqlite3.a)
  find_library(LOMVIK_SQLITE_SHARED NAMES libsqlite3.so sqlite3)
  if(LOMVIK_SQLITE_INCLUDE_DIR AND LOMVIK_SQLITE_STATIC AND LOMVIK_SQLITE_SHARED)
    set(LOMVIK_STATE ON)
  endif()
endif()
message(STATUS "--state (SQLite): ${LOMVIK_STATE}")

if(LOMVIK_STATE)
  target_sources(lomvik_core PRIVATE state/state_store.cpp)
  target_include_directories(lomvik_core PRIVATE ${LOMVIK_SQLITE_INCLUDE_DIR})
  target_compile_definitions(lomvik_core PUBLIC $<BUILD_INTERFACE:LOMVIK_HAS_STATE>)
  # An installed static library leaves the choice to the program that links it.
  target_link_libraries(lomvik_core INTERFACE $<INSTALL_INTERFACE:sqlite3>)
endif()

# lomvik_link_sqlite(TARGET STATIC|SHARED): TARGET, which links lomvik_core, gets SQLite so.
function(lomvik_link_sqlite target kind)
  if(NOT LOMVIK_STATE)
    return()
  endif()
  # After lomvik_core on the link line, which needs it.
  if(kind STREQUAL "STATIC")
    # SQLite's own needs: the math library and, in older C libraries, dl.
    target_link_libraries(${target} PRIVATE lomvik_core ${LOMVIK_SQLITE_STATIC} m ${CMAKE_DL_LIBS})
  else()
    target_link_libraries(${target} PRIVATE lomvik_core ${LOMVIK_SQLITE_SHARED})
  endif()
endfunction()
