# Run by cpack on each package it made, before it copies them to the build folder
# (CPACK_POST_BUILD_SCRIPTS). A .deb is an ar archive whose member headers hold the modes of the
# files cpack wrote, which follow the umask; dpkg-deb writes 100644 for each, and so do these
# packages, so that builds under any umask give the same bytes.
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  if(NOT package MATCHES "\\.deb$")
    continue()
  endif()
  file(SIZE "${package}" size)
  set(header 8)  # after "!<arch>\n"
  while(header LESS size)
    # A 60-byte header: name 16, date 12, owner 6, group 6, mode 8, size 10, "`\n".
    math(EXPR mode_at "${header} + 40")
    math(EXPR size_at "${header} + 48")
    file(READ "${package}" mode OFFSET ${mode_at} LIMIT 8)
    file(READ "${package}" member_size OFFSET ${size_at} LIMIT 10)
    string(STRIP "${mode}" mode)
    string(STRIP "${member_size}" member_size)
    if(NOT member_size MATCHES "^[0-9]+$" OR NOT mode MATCHES "^[0-7]+$")
      message(FATAL_ERROR "${package}: no ar member header at offset ${header}")
    endif()
    if(NOT mode STREQUAL "100644")
      execute_process(COMMAND printf "100644  "
                      COMMAND dd "of=${package}" bs=1 seek=${mode_at} conv=notrunc status=none
                      COMMAND_ERROR_IS_FATAL ANY)
    endif()
    math(EXPR header "${header} + 60 + ${member_size} + ${member_size} % 2")
  endwhile()
endforeach()
