# A Debian package for each component, with the documents that Debian wants in each.
set(version ${PROJECT_VERSION})
set(soversion ${PROJECT_VERSION_MAJOR})

configure_file(changelog changelog.txt @ONLY)
add_custom_command(OUTPUT changelog.gz
  COMMAND sh -c "gzip -9n <changelog.txt >changelog.gz"
  DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/changelog.txt VERBATIM)
add_custom_target(changelog ALL DEPENDS changelog.gz)

# norvane_package(COMPONENT NAME SECTION DEPENDS DESCRIPTION): the description's first line is the
# synopsis.
macro(norvane_package component name section depends description)
  string(TOUPPER ${component} key)
  set(CPACK_DEBIAN_${key}_PACKAGE_NAME ${name})
  set(CPACK_DEBIAN_${key}_PACKAGE_SECTION ${section})
  set(CPACK_DEBIAN_${key}_PACKAGE_DEPENDS "${depends}")
  set(CPACK_DEBIAN_${key}_DESCRIPTION "${description}")
  list(APPEND CPACK_COMPONENTS_ALL ${component})
  install(FILES copyright ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz
    DESTINATION share/doc/${name} COMPONENT ${component})
endmacro()

norvane_package(server norvane-server net "" "token server: at most N at once, across machines
A daemon that holds a pool of N tokens and leases them over TCP to programs,
which keep their lease alive while they work. A lease that is not refreshed
lapses, so that a machine that has died blocks nobody for long.

It starts as the service tokenserver, in a sandbox and without privileges.")
norvane_package(tokenctl norvane-tokenctl utils "libnorvane-client${soversion} (= ${version})"
  "hold a token of a token server while a command runs
Takes one of the N tokens of a token server, runs a command and gives the
token back when the command ends: at most N such commands run at once, on
however many machines. Also shows how full the pool is.")
norvane_package(library libnorvane-client${soversion} libs ""
  "client library of the token server
Takes a token from a token server, refreshes its lease from a thread of its
own, and gives it back. A program that loses its server ends before its token
can go to another.")
norvane_package(development libnorvane-client-dev libdevel
  "libnorvane-client${soversion} (= ${version}), libboost-dev, libboost-thread-dev"
  "client library of the token server: development files
The headers, the CMake package and the pkg-config file for programs that take
a token from a token server.")

install(FILES library/lintian-overrides
  DESTINATION share/lintian/overrides RENAME libnorvane-client${soversion} COMPONENT library)

# norvane_licence(COMPONENT PACKAGE LIBRARY FROM): that is compiled into it, and its licence asks to be named.
macro(norvane_licence component package library from)
  install(FILES /usr/share/doc/${from}/copyright
    DESTINATION share/doc/${package} RENAME copyright.${library} COMPONENT ${component})
endmacro()

norvane_licence(server norvane-server JSON nlohmann-json3-dev)
norvane_licence(server norvane-server dygraphs libjs-dygraphs)
norvane_licence(server norvane-server SQLiteCpp libsqlitecpp-dev)
norvane_licence(tokenctl norvane-tokenctl CLI11 libcli11-dev)
norvane_licence(tokenctl norvane-tokenctl JSON nlohmann-json3-dev)

set(CPACK_VERBATIM_VARIABLES ON)
set(CPACK_PACKAGE_VERSION ${version})
set(CPACK_PACKAGE_CONTACT "Norvane developers <maintainers@norvane.example>")
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# tokenctl needs the library that is packaged in the same run; its dependency is given above.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${PROJECT_BINARY_DIR}/src/client)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_SERVER_PACKAGE_CONTROL_EXTRA
  ${CMAKE_CURRENT_SOURCE_DIR}/server/conffiles
  ${CMAKE_CURRENT_SOURCE_DIR}/server/postinst
  ${CMAKE_CURRENT_SOURCE_DIR}/server/prerm
  ${CMAKE_CURRENT_SOURCE_DIR}/server/postrm)
set(CPACK_DEBIAN_LIBRARY_PACKAGE_CONTROL_EXTRA ${CMAKE_CURRENT_SOURCE_DIR}/library/triggers)
include(CPack)
