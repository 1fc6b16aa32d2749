# Run by cpack on each package it has just made (CPACK_PACKAGE_FILES),
# before its checksum, so that the bytes depend on the installed files and
# SOURCE_DATE_EPOCH alone, not on the builder's user, umask or the order in
# which the file system lists a directory.

# Options from the environment would reach tar and gzip.
unset(ENV{TAR_OPTIONS})
unset(ENV{GZIP})
set(ENV{LC_ALL} C)

# t_pack_tarball(FILE DIR TOP): DIR/TOP as FILE. CPack's archive keeps the
# builder's owner and the directory order; this one has names sorted,
# entries root:root (0:0), one time, no write bit beyond the owner's, and
# no time in the gzip header.
function(t_pack_tarball file dir top)
  execute_process(
    COMMAND ${T_PACK_TAR} --create --file=- --format=gnu --sort=name --owner=root:0 --group=root:0
            --mtime=@$ENV{SOURCE_DATE_EPOCH} --mode=u=rwX,go=rX -C ${dir} -- ${top}
    COMMAND ${T_PACK_GZIP} -9n
    OUTPUT_FILE ${file}.new RESULTS_VARIABLE status)
  if(NOT status STREQUAL "0;0")
    message(FATAL_ERROR "making ${file} failed: ${status}")
  endif()
  file(RENAME ${file}.new ${file})
endfunction()

foreach(package IN LISTS CPACK_PACKAGE_FILES)
  if(package MATCHES "\\.tar\\.gz$")
    # Made again from the same staging tree (t_pack_tarball).
    get_filename_component(top ${CPACK_TEMPORARY_DIRECTORY} NAME)
    t_pack_tarball(${package} ${CPACK_TOPLEVEL_DIRECTORY} ${top})
    # The static tarball: the same files under a top directory of its own,
    # its bin/t the static t, stripped as CPack strips the other. Its
    # checksum file is written as CPack writes one, beside the packages.
    if(T_PACK_STATIC_T)
      set(static_top ${top}-static)
      set(stage ${CPACK_TOPLEVEL_DIRECTORY}/static)
      file(REMOVE_RECURSE ${stage})
      file(MAKE_DIRECTORY ${stage})
      execute_process(COMMAND cp -a ${CPACK_TEMPORARY_DIRECTORY} ${stage}/${static_top}
        COMMAND_ERROR_IS_FATAL ANY)
      execute_process(COMMAND ${T_PACK_STRIP} -o ${stage}/${static_top}/bin/t ${T_PACK_STATIC_T}
        COMMAND_ERROR_IS_FATAL ANY)
      set(out ${CPACK_PACKAGE_DIRECTORY})
      t_pack_tarball(${out}/${static_top}.tar.gz ${stage} ${static_top})
      file(SHA256 ${out}/${static_top}.tar.gz sum)
      file(WRITE ${out}/${static_top}.tar.gz.sha256 "${sum}  ${static_top}.tar.gz\n")
      message(STATUS "- static tarball: ${out}/${static_top}.tar.gz generated.")
    endif()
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
