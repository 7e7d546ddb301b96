# Writes the shell's gateway_contract.h from gateway/contract.json; run at build time:
#   cmake -DCONTRACT_JSON=<contract.json> -DOUTPUT=<gateway_contract.h> -P GenerateContract.cmake
# Every entry of every group becomes one constant: a text value a std::string_view, a whole number
# an int; the name is "k" and the entry's key with its first letter capitalised. A key that is not
# a lower camel-case name, a key used twice, an empty text, or a text with anything but printable
# ASCII, a quote (either kind) or a backslash stops the build with the file's name and the key.
cmake_minimum_required(VERSION 3.25)
if(NOT CONTRACT_JSON OR NOT OUTPUT)
  message(FATAL_ERROR "GenerateContract.cmake needs CONTRACT_JSON and OUTPUT")
endif()
file(READ "${CONTRACT_JSON}" _json)

function(_contract_fail text)
  message(FATAL_ERROR "${CONTRACT_JSON}: ${text}")
endfunction()

set(_lines "")
set(_seen "")
string(JSON _members ERROR_VARIABLE _err LENGTH "${_json}")
if(_err)
  _contract_fail("${_err}")
endif()
math(EXPR _last "${_members} - 1")
foreach(_g RANGE ${_last})
  string(JSON _group MEMBER "${_json}" ${_g})
  string(JSON _kind TYPE "${_json}" "${_group}")
  if(NOT _kind STREQUAL "OBJECT")
    continue()  # "about"
  endif()
  string(JSON _title ERROR_VARIABLE _err GET "${_json}" "${_group}" title)
  if(_err)
    _contract_fail("${_group}: no title")
  endif()
  string(JSON _count ERROR_VARIABLE _err LENGTH "${_json}" "${_group}" entries)
  if(_err OR _count EQUAL 0)
    _contract_fail("${_group}: no entries")
  endif()
  string(APPEND _lines "\n// ${_title}\n")
  math(EXPR _end "${_count} - 1")
  foreach(_e RANGE ${_end})
    string(JSON _key MEMBER "${_json}" "${_group}" entries ${_e})
    if(NOT _key MATCHES "^[a-z][A-Za-z0-9]*$")
      _contract_fail("${_group}.${_key}: a key is a lower camel-case name")
    endif()
    if(_key IN_LIST _seen)
      _contract_fail("${_key} appears twice")
    endif()
    list(APPEND _seen "${_key}")
    string(JSON _type ERROR_VARIABLE _err TYPE "${_json}" "${_group}" entries "${_key}" value)
    if(_err)
      _contract_fail("${_key}: no value")
    endif()
    string(JSON _value GET "${_json}" "${_group}" entries "${_key}" value)
    string(SUBSTRING "${_key}" 0 1 _first)
    string(SUBSTRING "${_key}" 1 -1 _rest)
    string(TOUPPER "${_first}" _first)
    set(_name "k${_first}${_rest}")
    if(_type STREQUAL "STRING")
      string(LENGTH "${_value}" _length)
      if(_length EQUAL 0)
        _contract_fail("${_key}: empty")
      endif()
      if(_value MATCHES "[^ -~]" OR _value MATCHES "[\"'\\\\]")
        _contract_fail("${_key}: printable ASCII only, no quotes or backslashes")
      endif()
      string(APPEND _lines "inline constexpr std::string_view ${_name} = \"${_value}\";\n")
    elseif(_type STREQUAL "NUMBER" AND _value MATCHES "^[0-9]+$" AND _value LESS_EQUAL 2147483647)
      string(APPEND _lines "inline constexpr int ${_name} = ${_value};\n")
    else()
      _contract_fail("${_key}: a value is a text or a whole number")
    endif()
  endforeach()
endforeach()

set(_content "// Generated from gateway/contract.json by cmake/GenerateContract.cmake; edit that file, not this
// one. What the shell and a gateway agree on: environment, standard-output lines, HTTP endpoints,
// token header and cookie, page hooks. Plain constants, safe from any thread.
#pragma once

#include <string_view>

namespace vantoro::contract {
${_lines}
}  // namespace vantoro::contract
")
# Written only when it changes, so that a touched contract.json rebuilds only what it must.
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" _old)
  if(_old STREQUAL _content)
    return()
  endif()
endif()
file(WRITE "${OUTPUT}.partial" "${_content}")
file(RENAME "${OUTPUT}.partial" "${OUTPUT}")
