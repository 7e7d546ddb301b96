# Runs the Node deployment-setting checks (VantoroNodeSettings.cmake) over a table of values, each in
# a CMake process of its own, since a rejected value ends the process with a fatal error:
#   cmake -DMODULE_DIR=<folder of the module> -P node_settings_test.cmake
# Fails (FATAL_ERROR) listing every case whose outcome or error text differs.

cmake_minimum_required(VERSION 3.25)

if(NOT MODULE_DIR)
  message(FATAL_ERROR "usage: cmake -DMODULE_DIR=<dir> -P node_settings_test.cmake")
endif()

# One case, in a child process: prints the accepted value or dies with the check's error.
if(ONE_CASE)
  list(APPEND CMAKE_MODULE_PATH "${MODULE_DIR}")
  include(VantoroNodeSettings)
  if(KIND STREQUAL "origin")
    vantoro_node_origin("${VALUE}" result)
  else()
    vantoro_node_sha256("${VALUE}" result)
  endif()
  message("accepted<${result}>")
  return()
endif()

set(good_digest "44836872d9aec49f1e6b52a9a922872db9a2b02d235a616a5681b6a85fec8d89")
string(TOUPPER "${good_digest}" upper_digest)
string(SUBSTRING "${good_digest}" 0 63 short_digest)

# kind | value | expected: "=<accepted value>" or "!<text the error must contain>"
set(cases
  "origin|https://nodejs.org|=https://nodejs.org"
  "origin|https://nodejs.org/|=https://nodejs.org"
  "origin|http://127.0.0.1:18080|=http://127.0.0.1:18080"
  "origin|https://mirror.example.cn:8443|=https://mirror.example.cn:8443"
  "origin|http://[::1]:8080|=http://[::1]:8080"
  "origin|http://localhost|=http://localhost"
  "origin|https://nodejs.org/dist|!is not an origin"
  "origin|https://nodejs.org/dist/|!is not an origin"
  "origin|nodejs.org|!is not an origin"
  "origin|ftp://nodejs.org|!is not an origin"
  "origin|file:///srv/node|!is not an origin"
  "origin|https://|!is not an origin"
  "origin|https://user@nodejs.org|!is not an origin"
  "origin|https://nodejs.org?x=1|!is not an origin"
  "origin|https://nodejs.org#top|!is not an origin"
  "origin|https://node js.org|!is not an origin"
  "origin|https://-bad.org|!is not an origin"
  "origin||!is not an origin"
  "origin|http://127.0.0.1:0|!the port must be 1 to 65535"
  "origin|http://127.0.0.1:65536|!the port must be 1 to 65535"
  "origin|http://127.0.0.1:1000000|!the port must be 1 to 65535"
  "origin|http://127.0.0.1:65535|=http://127.0.0.1:65535"
  "sha256|${good_digest}|=${good_digest}"
  "sha256|${upper_digest}|=${good_digest}"
  "sha256| ${good_digest} |=${good_digest}"
  "sha256|${short_digest}|!is not a SHA-256 digest"
  "sha256|${good_digest}0|!is not a SHA-256 digest"
  "sha256|${short_digest}g|!is not a SHA-256 digest"
  "sha256||!is not a SHA-256 digest")

set(failures "")
set(count 0)
foreach(case IN LISTS cases)
  string(REPLACE "|" ";" parts "${case}")
  list(GET parts 0 kind)
  list(GET parts 1 value)
  list(GET parts 2 expected)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -DONE_CASE=1 -DMODULE_DIR=${MODULE_DIR} -DKIND=${kind}
            "-DVALUE=${value}" -P ${CMAKE_CURRENT_LIST_FILE}
    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 30)
  string(SUBSTRING "${expected}" 0 1 sign)
  string(SUBSTRING "${expected}" 1 -1 want)
  math(EXPR count "${count} + 1")
  if(sign STREQUAL "=")
    if(NOT status EQUAL 0 OR NOT err MATCHES "accepted<")
      string(APPEND failures "\n  ${kind} \"${value}\": expected ${want}, got status ${status}: ${err}")
    else()
      string(REGEX MATCH "accepted<[^>]*>" got "${err}")
      if(NOT got STREQUAL "accepted<${want}>")
        string(APPEND failures "\n  ${kind} \"${value}\": expected ${want}, got ${got}")
      endif()
    endif()
  else()
    # CMake wraps the text of a fatal error over several lines.
    string(REGEX REPLACE "[ \t\r\n]+" " " err "${err}")
    string(FIND "${err}" "${want}" at)
    if(status EQUAL 0 OR at EQUAL -1)
      string(APPEND failures "\n  ${kind} \"${value}\": expected an error with \"${want}\", got status ${status}: ${err}")
    endif()
  endif()
endforeach()

if(failures)
  message(FATAL_ERROR "node settings: wrong outcomes:${failures}")
endif()
message(STATUS "node settings: ${count} cases as expected")
