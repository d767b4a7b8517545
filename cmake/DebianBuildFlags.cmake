# Debian's build flags, as a Debian package is built with them: what
# dpkg-buildflags gives with every hardening feature on (stack protector,
# fortified functions, format checks, read-only relocations, immediate
# binding; the compiler makes position-independent executables itself).
# Included with -DQEB_DEBIAN_FLAGS=ON (make package, and the Makefile's
# builds where dpkg-buildflags exists).
find_program(QEB_DPKG_BUILDFLAGS dpkg-buildflags)
if(NOT QEB_DPKG_BUILDFLAGS)
  message(FATAL_ERROR "QEB_DEBIAN_FLAGS needs dpkg-buildflags (Debian's dpkg-dev)")
endif()

# One kind of flags, split into its words.
function(qeb_debian_flags kind out)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
            ${QEB_DPKG_BUILDFLAGS} --get ${kind}
    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
    OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "dpkg-buildflags --get ${kind} failed")
  endif()
  separate_arguments(flags UNIX_COMMAND "${flags}")
  set(${out} ${flags} PARENT_SCOPE)
endfunction()

qeb_debian_flags(CPPFLAGS qeb_cppflags)
qeb_debian_flags(CXXFLAGS qeb_cxxflags)
qeb_debian_flags(LDFLAGS qeb_ldflags)
# The fortified functions need an optimizing build, and warn in one without.
if(CMAKE_BUILD_TYPE STREQUAL "Debug")
  list(FILTER qeb_cppflags EXCLUDE REGEX "^-D_FORTIFY_SOURCE")
endif()
add_compile_options(${qeb_cppflags} ${qeb_cxxflags})
add_link_options(${qeb_ldflags})
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
include(CheckPIESupported)
check_pie_supported()
message(STATUS "Debian's build flags: ${qeb_cppflags} ${qeb_cxxflags} | ${qeb_ldflags}")
