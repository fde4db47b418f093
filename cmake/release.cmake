# The release identity of the build, from board/release/release.conf: one
# value per line (NAME=value), each a cache variable that -DNAME=... on the
# CMake command line overrides. Every folder that writes the release into a
# file takes it from here.
include_guard(GLOBAL)

file(STRINGS ${PROJECT_SOURCE_DIR}/board/release/release.conf release_conf REGEX "^[A-Z_]+=")
foreach(line ${release_conf})
  string(REGEX MATCH "^([A-Z_]+)=(.*)$" _ ${line})
  if(NOT DEFINED ${CMAKE_MATCH_1})
    set(${CMAKE_MATCH_1} ${CMAKE_MATCH_2} CACHE STRING "release identity: ${CMAKE_MATCH_1}")
  endif()
endforeach()
string(REGEX REPLACE "/+$" "" ORVO_FEED_URL "${ORVO_FEED_URL}")
