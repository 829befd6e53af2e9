# Run by cpack on the installed files before it packs them (CPACK_PRE_BUILD_SCRIPTS). The folders
# that cpack and the installation make follow the umask, and the .deb keeps their modes: under
# umask 077 its folders would be rwx------ and /usr/share/doc/lomvik readable by root alone. Every
# folder is made rwxr-xr-x, as Debian's packages have them, whatever the umask of the build.
file(GLOB_RECURSE lomvik_staged LIST_DIRECTORIES true "${CPACK_TEMPORARY_DIRECTORY}/*")
foreach(entry IN LISTS lomvik_staged)
  if(IS_DIRECTORY "${entry}" AND NOT IS_SYMLINK "${entry}")
    file(CHMOD "${entry}" DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
                                                GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  endif()
endforeach()
