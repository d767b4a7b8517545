# Run by CPack on the staged package tree before the Debian package is made:
# Debian ships manual pages, the Debian changelog and a package's longer
# documents compressed with gzip -9n, so every page below share/man and the
# changelog and README in share/doc/qeb are replaced by their .gz (the
# copyright file and the examples stay as they are).  `cmake --install`
# keeps them plain.
find_program(qeb_gzip gzip)
if(NOT qeb_gzip)
  message(STATUS "gzip not found: the manual pages and documents stay uncompressed")
  return()
endif()
file(GLOB_RECURSE qeb_staged_pages "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*/share/man/man?/*")
file(GLOB_RECURSE qeb_staged_documents
     "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*/share/doc/qeb/changelog.Debian"
     "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*/share/doc/qeb/README.md")
foreach(file ${qeb_staged_pages} ${qeb_staged_documents})
  if(NOT file MATCHES "\\.gz$")
    execute_process(COMMAND ${qeb_gzip} -9nf "${file}" RESULT_VARIABLE qeb_gzip_result)
    if(NOT qeb_gzip_result EQUAL 0)
      message(FATAL_ERROR "gzip failed on ${file}")
    endif()
  endif()
endforeach()
