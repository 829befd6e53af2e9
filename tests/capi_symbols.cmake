# What liblomvik.so exports is the C interface and nothing else: each function that lomvik.h
# declares with LOMVIK_API, and no other name, in the version nodes that
# packaging/liblomvik1/symbols lists (dpkg checks the package against that file): a function whose
# structs began with their size in 1.1 twice, under LOMVIK_1.0 for the programs built against 1.0
# and under LOMVIK_1.1.
#   cmake -DNM=nm -DLIBRARY=liblomvik.so -DHEADER=lomvik.h -DSYMBOLS=symbols -P capi_symbols.cmake
execute_process(COMMAND ${NM} -D --defined-only ${LIBRARY} OUTPUT_VARIABLE dump
                COMMAND_ERROR_IS_FATAL ANY)
string(REGEX MATCHALL "[^\n]+" lines "${dump}")
set(exported)
set(exported_names)
foreach(line IN LISTS lines)
  string(REGEX REPLACE "^[0-9a-fA-F]* *[A-Za-z] " "" symbol "${line}")
  string(REPLACE "@@" "@" symbol "${symbol}")
  if(NOT symbol MATCHES "@")
    set(symbol "${symbol}@${symbol}")  # the version node itself
  endif()
  list(APPEND exported "${symbol}")
  if(NOT symbol MATCHES "^LOMVIK_")
    string(REGEX REPLACE "@.*" "" name "${symbol}")
    list(APPEND exported_names "${name}")
  endif()
endforeach()
list(SORT exported)
list(REMOVE_DUPLICATES exported_names)
list(SORT exported_names)

file(STRINGS ${HEADER} declarations REGEX "^LOMVIK_API ")
set(declared)
foreach(declaration IN LISTS declarations)
  string(REGEX MATCH "(lomvik_[a-z0-9_]+)\\(" name "${declaration}")
  list(APPEND declared "${CMAKE_MATCH_1}")
endforeach()
list(SORT declared)

file(STRINGS ${SYMBOLS} entries REGEX "^ ")
set(listed)
foreach(entry IN LISTS entries)
  string(REGEX REPLACE "^ ([^ ]+) .*" "\\1" symbol "${entry}")
  list(APPEND listed "${symbol}")
endforeach()
list(SORT listed)

if(NOT exported_names STREQUAL declared OR NOT exported STREQUAL listed)
  message(FATAL_ERROR "exported: ${exported}\ndeclared in the header: ${declared}\n"
                      "in the symbols file: ${listed}")
endif()
list(LENGTH exported count)
message(STATUS "${count} symbols, as the header declares them and the symbols file lists them")
