# The lomvik package's dependency on the C library, "libc6 (>= 2.N)", read from the programs
# themselves: 2.N is the newest GLIBC_ symbol version they need. This is what dpkg-shlibdeps
# finds through libc6's symbols file; a cross-build uses it, since dpkg knows only this machine's
# libraries. The programs link the C++ runtime statically (LOMVIK_STATIC_RUNTIME, on by default),
# so libc.so.6 (with the dynamic loader, and libm.so.6, also of libc6) must be the only library they
# need: any other fails here rather than go missing from Depends. Programs built with
# LOMVIK_STATIC_RUNTIME=OFF also need libstdc++ and libgcc_s, whose package versions only
# dpkg-shlibdeps knows: package them natively.
#
# In a project: include() it and call lomvik_libc_depends(<variable> <readelf> <program>...).
# As a script, to compare with dpkg-shlibdeps on a native build:
#   cmake -DREADELF=readelf "-DPROGRAMS=Lomvik;Lomvik-check;Lomvik-stamp" -P cmake/libc_depends.cmake

function(lomvik_libc_depends variable readelf)
  if(NOT readelf)
    message(FATAL_ERROR "No readelf for the target (CMAKE_READELF): the lomvik package's "
                        "dependency on the C library cannot be read from its programs")
  endif()
  set(newest)
  foreach(program IN LISTS ARGN)
    execute_process(COMMAND ${readelf} --wide --dynamic --version-info ${program}
                    OUTPUT_VARIABLE dump RESULT_VARIABLE failed ERROR_VARIABLE error)
    if(failed)
      message(FATAL_ERROR "${readelf} could not read ${program}: ${error}")
    endif()
    string(REGEX MATCHALL "\\(NEEDED\\)[^\n]*\\[[^]\n]*\\]" needed "${dump}")
    foreach(entry IN LISTS needed)
      string(REGEX REPLACE ".*\\[(.*)\\]" "\\1" library "${entry}")
      # liblomvik.so.N (the Python module's) is the project's own, depended on by name.
      if(library MATCHES "^liblomvik\\.so\\.[0-9]+$")
        continue()
      endif()
      if(NOT library MATCHES "^(libc\\.so\\.6|libm\\.so\\.6|ld-linux[-a-z0-9_.]*\\.so\\.[0-9]+|ld64\\.so\\.[0-9]+)$")
        message(FATAL_ERROR "${program} needs ${library}: the lomvik package would depend only "
                            "on libc6. A build with LOMVIK_STATIC_RUNTIME=OFF is packaged "
                            "natively, where dpkg-shlibdeps finds every library it needs")
      endif()
    endforeach()
    string(REGEX MATCHALL "Name: GLIBC_[0-9.]+" versions "${dump}")
    foreach(version IN LISTS versions)
      string(REPLACE "Name: GLIBC_" "" version "${version}")
      if(NOT newest OR version VERSION_GREATER newest)
        set(newest ${version})
      endif()
    endforeach()
  endforeach()
  if(NOT newest)
    message(FATAL_ERROR "no GLIBC_ symbol version in ${ARGN}")
  endif()
  set(${variable} "libc6 (>= ${newest})" PARENT_SCOPE)
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  lomvik_libc_depends(depends "${READELF}" ${PROGRAMS})
  execute_process(COMMAND ${CMAKE_COMMAND} -E echo "${depends}")
endif()
