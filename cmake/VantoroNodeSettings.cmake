# Checks of the Node runtime's deployment settings, shared by the configuration (src/config) and
# the test that runs them over a table of values (cmake/node_settings_test.cmake).

# vantoro_node_origin(<value> <out-var>): the origin the archive path is appended to, without a
# trailing "/"; a fatal configure error when <value> is not an absolute http or https URL made of a
# host and an optional port only.
function(vantoro_node_origin value out)
  string(REGEX REPLACE "/$" "" origin "${value}")
  set(label "[A-Za-z0-9]([A-Za-z0-9-]*[A-Za-z0-9])?")
  set(host "${label}(\\.${label})*")
  set(ip6 "\\[[0-9A-Fa-f:.]+\\]")
  if(NOT origin MATCHES "^https?://(${host}|${ip6})(:[0-9]+)?$")
    message(FATAL_ERROR "VANTORO_NODE_ORIGIN \"${value}\" is not an origin: give an absolute http "
                        "or https URL with a host and an optional port and no path, query or user "
                        "name, such as https://nodejs.org or http://127.0.0.1:8080")
  endif()
  string(REGEX MATCH ":[0-9]+$" port "${origin}")
  if(port)
    string(SUBSTRING "${port}" 1 -1 port)
    string(LENGTH "${port}" digits)
    if(digits GREATER 5 OR port LESS 1 OR port GREATER 65535)
      message(FATAL_ERROR "VANTORO_NODE_ORIGIN \"${value}\": the port must be 1 to 65535")
    endif()
  endif()
  set(${out} "${origin}" PARENT_SCOPE)
endfunction()

# vantoro_node_sha256(<value> <out-var>): the digest in lower case; a fatal configure error unless
# <value> (surrounding white space aside) is 64 hexadecimal digits.
function(vantoro_node_sha256 value out)
  string(STRIP "${value}" digest)
  string(LENGTH "${digest}" length)
  if(NOT digest MATCHES "^[0-9A-Fa-f]*$" OR NOT length EQUAL 64)
    message(FATAL_ERROR "VANTORO_NODE_SHA256 \"${value}\" is not a SHA-256 digest: give 64 "
                        "hexadecimal digits")
  endif()
  string(TOLOWER "${digest}" digest)
  set(${out} "${digest}" PARENT_SCOPE)
endfunction()
