# Run by CPack on the staged package tree before the Debian package is made:
# Debian ships manual pages, the Debian changelog and a package's longer
# documents compressed with gzip -9n, so every page below share/man and the
# changelog, the README and README.Debian in share/doc/qeb are replaced by
# their .gz (the copyright file and the examples stay as they are).
# `cmake --install` keeps them plain.
find_program(qeb_gzip gzip)
if(NOT qeb_gzip)
  message(STATUS "gzip not found: the manual pages and documents stay uncompressed")
  return()
endif()
file(GLOB_RECURSE qeb_staged_files "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*")
list(FILTER qeb_staged_files INCLUDE REGEX
     "/share/man/man[0-9]/[^/]+$|/share/doc/qeb/(changelog\\.Debian|README\\.md|README\\.Debian)$")
foreach(file ${qeb_staged_files})
  execute_process(COMMAND ${qeb_gzip} -9nf "${file}" RESULT_VARIABLE qeb_gzip_result)
  if(NOT qeb_gzip_result EQUAL 0)
    message(FATAL_ERROR "gzip failed on ${file}")
  endif()
endforeach()
