# Fails unless the version of the file VERSION (SOURCE/VERSION) is the one
# the Erlang application file and the built header (HEADER) carry.
file(STRINGS ${SOURCE}/VERSION version LIMIT_COUNT 1)
file(READ ${SOURCE}/src/kestrel.app.src app)
string(REGEX MATCH "{vsn, \"([^\"]*)\"}" _ "${app}")
if(NOT CMAKE_MATCH_1 STREQUAL version)
  message(FATAL_ERROR "src/kestrel.app.src has vsn \"${CMAKE_MATCH_1}\", VERSION says ${version}")
endif()
file(READ ${HEADER} header)
if(NOT header MATCHES "#define MORVIK_VERSION \"Morvik ${version}\"")
  message(FATAL_ERROR "${HEADER} does not carry ${version}")
endif()
message(STATUS "version ${version} everywhere")
