# What liblomvik.so exports is the C interface and nothing else: each function that lomvik.h
# declares with LOMVIK_API, in the version node LOMVIK_1.0, as packaging/liblomvik1/symbols lists
# them (dpkg checks the package against that file).
#   cmake -DNM=nm -DLIBRARY=liblomvik.so -DHEADER=lomvik.h -DSYMBOLS=symbols -P capi_symbols.cmake
execute_process(COMMAND ${NM} -D --defined-only ${LIBRARY} OUTPUT_VARIABLE dump
                COMMAND_ERROR_IS_FATAL ANY)
string(REGEX MATCHALL "[^\n]+" lines "${dump}")
set(exported)
foreach(line IN LISTS lines)
  string(REGEX REPLACE "^[0-9a-fA-F]* *[A-Za-z] " "" symbol "${line}")
  string(REPLACE "@@" "@" symbol "${symbol}")
  if(NOT symbol MATCHES "@")
    set(symbol "${symbol}@${symbol}")  # the version node itself
  endif()
  list(APPEND exported "${symbol}")
endforeach()
list(SORT exported)

file(STRINGS ${HEADER} declarations REGEX "^LOMVIK_API ")
set(declared "LOMVIK_1.0@LOMVIK_1.0")
foreach(declaration IN LISTS declarations)
  string(REGEX MATCH "(lomvik_[a-z0-9_]+)\\(" name "${declaration}")
  list(APPEND declared "${CMAKE_MATCH_1}@LOMVIK_1.0")
endforeach()
list(SORT declared)

file(STRINGS ${SYMBOLS} entries REGEX "^ ")
set(listed)
foreach(entry IN LISTS entries)
  string(REGEX REPLACE "^ ([^ ]+) .*" "\\1" symbol "${entry}")
  list(APPEND listed "${symbol}")
endforeach()
list(SORT listed)

if(NOT exported STREQUAL declared OR NOT listed STREQUAL declared)
  message(FATAL_ERROR "exported: ${exported}\ndeclared in the header: ${declared}\n"
                      "in the symbols file: ${listed}")
endif()
list(LENGTH exported count)
message(STATUS "${count} symbols, as the header declares them and the symbols file lists them")
