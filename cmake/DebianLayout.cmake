# The node as the Debian package sets it up, for binkd's user ftn and its
# spool /var/spool/ftn: the configuration and templates in /etc/qeb, the
# batch job /usr/lib/qeb/process-mail with its settings /etc/default/qeb,
# qeb.service and qeb.timer, the drop-in that lets binkd's exec hook write
# the job's directories, the logrotate file and README.Debian.  These are
# the install component "debian", which only the package takes: a plain
# `cmake --install` (make install) leaves /etc alone.  The files in /etc
# are the package's conffiles, listed in qeb_debian_conffiles.
set(qeb_debian_dir ${CMAKE_SOURCE_DIR}/packaging/debian)
set(qeb_debian_conffiles "")

# Installs a file of the layout below an absolute directory.
function(qeb_debian_file source dir)
  cmake_parse_arguments(arg "PROGRAM" "RENAME" "" ${ARGN})
  get_filename_component(name ${source} NAME)
  if(arg_RENAME)
    set(name ${arg_RENAME})
  endif()
  if(arg_PROGRAM)
    set(kind PROGRAMS)
  else()
    set(kind FILES)
  endif()
  install(${kind} ${source} DESTINATION ${dir} RENAME ${name}
          COMPONENT debian EXCLUDE_FROM_ALL)
  if(dir MATCHES "^/etc(/|$)")
    list(APPEND qeb_debian_conffiles ${dir}/${name})
    set(qeb_debian_conffiles ${qeb_debian_conffiles} PARENT_SCOPE)
  endif()
endfunction()

# /etc/qeb/QEB.Cfg is examples/QEB.Cfg with the values of the keys in
# packaging/debian/QEB.Cfg.paths, under a header that says so.  The file is
# read as one string: its comments hold semicolons, which CMake's lists
# would split at.
file(READ ${CMAKE_SOURCE_DIR}/examples/QEB.Cfg qeb_config)
file(STRINGS ${qeb_debian_dir}/QEB.Cfg.paths qeb_config_paths REGEX "^[A-Za-z]")
foreach(line ${qeb_config_paths})
  if(NOT line MATCHES "^([A-Za-z_.]+)[ \t]*=[ \t]*([^ \t]+)$")
    message(FATAL_ERROR "packaging/debian/QEB.Cfg.paths: not \"key = value\": ${line}")
  endif()
  set(key ${CMAKE_MATCH_1})
  set(value ${CMAKE_MATCH_2})
  string(REPLACE "." "\\." key_pattern ${key})
  set(pattern "\n([ \t]*${key_pattern}[ \t]*=[ \t]*)[^ \t\n;]+")
  string(REGEX MATCHALL "${pattern}" found "${qeb_config}")
  list(LENGTH found count)
  if(NOT count EQUAL 1)
    message(FATAL_ERROR "examples/QEB.Cfg sets ${key} ${count} times, not once: "
                        "packaging/debian/QEB.Cfg.paths needs updating")
  endif()
  string(REGEX REPLACE "${pattern}" "\n\\1${value}" qeb_config "${qeb_config}")
endforeach()
file(READ ${qeb_debian_dir}/QEB.Cfg.head qeb_config_head)
file(WRITE ${CMAKE_BINARY_DIR}/packaging/QEB.Cfg "${qeb_config_head}${qeb_config}")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             ${CMAKE_SOURCE_DIR}/examples/QEB.Cfg ${qeb_debian_dir}/QEB.Cfg.paths
             ${qeb_debian_dir}/QEB.Cfg.head)

qeb_debian_file(${CMAKE_BINARY_DIR}/packaging/QEB.Cfg /etc/qeb)
file(GLOB qeb_templates CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/examples/*.tpl)
foreach(template ${qeb_templates})
  qeb_debian_file(${template} /etc/qeb)
endforeach()
qeb_debian_file(${qeb_debian_dir}/qeb.default /etc/default RENAME qeb)
qeb_debian_file(${qeb_debian_dir}/qeb.logrotate /etc/logrotate.d RENAME qeb)
# Below the package's prefix, /usr.
qeb_debian_file(${qeb_debian_dir}/process-mail lib/qeb PROGRAM)
qeb_debian_file(${qeb_debian_dir}/README.Debian ${CMAKE_INSTALL_DATAROOTDIR}/doc/qeb)
qeb_debian_file(${qeb_debian_dir}/lintian-overrides ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides
                RENAME qeb)
# Where Debian 12 keeps the units of its packages.
qeb_debian_file(${qeb_debian_dir}/qeb.service /lib/systemd/system)
qeb_debian_file(${qeb_debian_dir}/qeb.timer /lib/systemd/system)
qeb_debian_file(${qeb_debian_dir}/binkd.service.d/qeb.conf /lib/systemd/system/binkd.service.d)

list(SORT qeb_debian_conffiles)
string(REPLACE ";" "\n" qeb_conffiles_text "${qeb_debian_conffiles}")
file(WRITE ${CMAKE_BINARY_DIR}/packaging/conffiles "${qeb_conffiles_text}\n")
