# Run by CPack on the staged package tree before the Debian package is made:
# Debian ships manual pages compressed with gzip -9n, so every page below
# share/man is replaced by its .gz.  `cmake --install` keeps them plain.
find_program(qeb_gzip gzip)
if(NOT qeb_gzip)
  message(STATUS "gzip not found: the manual pages stay uncompressed")
  return()
endif()
file(GLOB_RECURSE qeb_staged_pages "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*/share/man/man?/*")
foreach(page ${qeb_staged_pages})
  if(NOT page MATCHES "\\.gz$")
    execute_process(COMMAND ${qeb_gzip} -9nf "${page}" RESULT_VARIABLE qeb_gzip_result)
    if(NOT qeb_gzip_result EQUAL 0)
      message(FATAL_ERROR "gzip failed on ${page}")
    endif()
  endif()
endforeach()
