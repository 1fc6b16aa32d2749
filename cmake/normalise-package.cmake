# Run by cpack on each package it has just made (CPACK_PACKAGE_FILES),
# before its checksum, so that the bytes depend on the installed files and
# SOURCE_DATE_EPOCH alone, not on the builder's user, umask or the order in
# which the file system lists a directory.

# Options from the environment would reach tar and gzip.
unset(ENV{TAR_OPTIONS})
unset(ENV{GZIP})
set(ENV{LC_ALL} C)

foreach(package IN LISTS CPACK_PACKAGE_FILES)
  if(package MATCHES "\\.tar\\.gz$")
    # CPack's archive keeps the builder's owner and the directory order.
    # Made again from the same staging tree: names sorted, entries
    # root:root (0:0), one time, no write bit beyond the owner's, and no
    # time in the gzip header.
    get_filename_component(top ${CPACK_TEMPORARY_DIRECTORY} NAME)
    execute_process(
      COMMAND ${T_PACK_TAR} --create --file=- --format=gnu --sort=name --owner=root:0 --group=root:0
              --mtime=@$ENV{SOURCE_DATE_EPOCH} --mode=u=rwX,go=rX
              -C ${CPACK_TOPLEVEL_DIRECTORY} -- ${top}
      COMMAND ${T_PACK_GZIP} -9n
      OUTPUT_FILE ${package}.new RESULTS_VARIABLE status)
    if(NOT status STREQUAL "0;0")
      message(FATAL_ERROR "making ${package} again failed: ${status}")
    endif()
    file(RENAME ${package}.new ${package})
  elseif(package MATCHES "\\.deb$")
    # The .deb's own members (an ar archive: debian-binary, control.tar.gz,
    # data.tar.gz) take their modes from files CPack made under the umask.
    # Each 60-byte header holds the mode in octal at byte 40 and the size
    # at byte 48; members start on an even byte.
    file(SIZE ${package} size)
    file(WRITE ${CPACK_TOPLEVEL_DIRECTORY}/ar-mode "100644  ")
    set(at 8)
    while(at LESS size)
      math(EXPR mode_at "${at} + 40")
      math(EXPR size_at "${at} + 48")
      file(READ ${package} member_size OFFSET ${size_at} LIMIT 10)
      string(STRIP "${member_size}" member_size)
      execute_process(COMMAND dd of=${package} bs=1 seek=${mode_at} conv=notrunc status=none
                      INPUT_FILE ${CPACK_TOPLEVEL_DIRECTORY}/ar-mode
                      COMMAND_ERROR_IS_FATAL ANY)
      math(EXPR at "${at} + 60 + ${member_size} + ${member_size} % 2")
    endwhile()
  endif()
endforeach()
