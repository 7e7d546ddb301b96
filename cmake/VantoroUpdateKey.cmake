# The update public key's check at configure time: a shell built with a key that does not decode
# could never verify, so never install, an update.

# _vantoro_base64_bytes(<text> <out-var>): the bytes that standard, padded Base64 <text> encodes,
# as a list of numbers; "" when <text> is not such Base64.
function(_vantoro_base64_bytes text out)
  set(${out} "" PARENT_SCOPE)
  string(LENGTH "${text}" length)
  math(EXPR rest "${length} % 4")
  if(length EQUAL 0 OR NOT rest EQUAL 0 OR NOT text MATCHES "^[A-Za-z0-9+/]+(=|==)?$")
    return()
  endif()
  set(alphabet "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/")
  string(REGEX REPLACE "=+$" "" digits "${text}")
  string(LENGTH "${digits}" count)
  set(bytes "")
  set(bits 0)
  set(held 0)
  math(EXPR last "${count} - 1")
  foreach(i RANGE 0 ${last})
    string(SUBSTRING "${digits}" ${i} 1 c)
    string(FIND "${alphabet}" "${c}" value)
    math(EXPR bits "((${bits} << 6) | ${value}) & 0xFFFF")
    math(EXPR held "${held} + 6")
    if(held GREATER_EQUAL 8)
      math(EXPR held "${held} - 8")
      math(EXPR byte "(${bits} >> ${held}) & 0xFF")
      list(APPEND bytes ${byte})
    endif()
  endforeach()
  set(${out} "${bytes}" PARENT_SCOPE)
endfunction()

# _vantoro_key_line_ok(<line> <out-var>): TRUE when <line> is a minisign key line: the Base64 of
# 42 bytes beginning with the algorithm "Ed".
function(_vantoro_key_line_ok line out)
  set(${out} FALSE PARENT_SCOPE)
  _vantoro_base64_bytes("${line}" bytes)
  list(LENGTH bytes n)
  if(n EQUAL 42)
    list(GET bytes 0 first)
    list(GET bytes 1 second)
    if(first EQUAL 69 AND second EQUAL 100)  # "E", "d"
      set(${out} TRUE PARENT_SCOPE)
    endif()
  endif()
endfunction()

# vantoro_check_update_pubkey(<value>): a fatal configure error unless <value> is what the shell
# decodes as a minisign public key: the Base64 of a public key file (a comment line and a key
# line), or the key line alone.
function(vantoro_check_update_pubkey value)
  string(STRIP "${value}" key)
  _vantoro_key_line_ok("${key}" line_ok)
  if(line_ok)
    return()
  endif()
  _vantoro_base64_bytes("${key}" bytes)
  set(text "")
  foreach(byte IN LISTS bytes)
    if(byte LESS 32 AND NOT byte EQUAL 10)
      set(text "")
      break()
    endif()
    string(ASCII ${byte} c)
    string(APPEND text "${c}")
  endforeach()
  if(text MATCHES "^untrusted comment:[^\n]*\n([A-Za-z0-9+/=]+)\n?$")
    _vantoro_key_line_ok("${CMAKE_MATCH_1}" line_ok)
    if(line_ok)
      return()
    endif()
  endif()
  message(FATAL_ERROR "VANTORO_UPDATE_PUBKEY does not decode as a minisign public key: give the "
                      "Base64 of the public key file (base64 -w0 key.pub, 152 characters) or its "
                      "RW... key line; a shell built with it could never verify an update")
endfunction()
