# Run by CPack on the staged package tree before the Debian package is made,
# after CPack has stripped the programs: the .comment and .note sections go
# too, as Debian's dh_strip removes them (they only name the compiler).
find_program(qeb_objcopy NAMES objcopy)
if(NOT qeb_objcopy)
  message(STATUS "objcopy not found: the programs keep their .comment sections")
  return()
endif()
file(GLOB_RECURSE qeb_staged_programs "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*/usr/bin/*")
foreach(program ${qeb_staged_programs})
  execute_process(COMMAND ${qeb_objcopy} --remove-section=.comment --remove-section=.note
                          "${program}" RESULT_VARIABLE qeb_objcopy_result)
  if(NOT qeb_objcopy_result EQUAL 0)
    message(FATAL_ERROR "objcopy failed on ${program}")
  endif()
endforeach()
