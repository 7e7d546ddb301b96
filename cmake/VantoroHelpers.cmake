# vantoro_test(NAME <name> SOURCES <files...> LIBS <libs...> [LABELS <labels>])
# A GoogleTest program whose cases are listed to CTest one by one.
function(vantoro_test)
  cmake_parse_arguments(T "" "NAME" "SOURCES;LIBS;LABELS" ${ARGN})
  if(NOT VANTORO_TESTS)
    return()
  endif()
  if(NOT T_LABELS)
    set(T_LABELS unit)
  endif()
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} vantoro_test_support GTest::gtest GTest::gtest_main
    Threads::Threads)
  target_compile_definitions(${T_NAME} PRIVATE
    VANTORO_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    VANTORO_BINARY_DIR="${CMAKE_BINARY_DIR}")
  gtest_discover_tests(${T_NAME} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS "${T_LABELS}")
endfunction()

# vantoro_include_root(<target> <prefix> [HEADERS_ONLY])
# Gives <target> its public include root: a folder in the build tree through which
# `#include "<prefix>/x.h"` reaches <prefix>'s folder (src/<prefix>, or <prefix> itself when it
# starts with "tests/") and nothing else. A target sees the roots of what it links, so an include
# of a folder it does not depend on fails to compile. HEADERS_ONLY links the folder's own headers
# one by one instead of the folder, so that its subfolders (other targets) stay out of the root.
# The root's path is kept in the target's VANTORO_INCLUDE_ROOT property.
# A symbolic link at `link` to `source`, made again when it points elsewhere (a build tree that
# was configured from another checkout).
function(_vantoro_link source link)
  if(IS_SYMLINK "${link}")
    file(READ_SYMLINK "${link}" current)
    if(current STREQUAL source)
      return()
    endif()
    file(REMOVE "${link}")
  endif()
  file(CREATE_LINK "${source}" "${link}" SYMBOLIC)
endfunction()

function(vantoro_include_root target prefix)
  cmake_parse_arguments(R "HEADERS_ONLY" "" "" ${ARGN})
  if(prefix MATCHES "^tests/")
    set(source "${CMAKE_SOURCE_DIR}/${prefix}")
  else()
    set(source "${CMAKE_SOURCE_DIR}/src/${prefix}")
  endif()
  string(REPLACE "/" "_" name "${prefix}")
  set(root "${CMAKE_BINARY_DIR}/include/${name}")
  set(link "${root}/${prefix}")
  get_filename_component(parent "${link}" DIRECTORY)
  file(MAKE_DIRECTORY "${parent}")
  if(R_HEADERS_ONLY)
    file(MAKE_DIRECTORY "${link}")
    file(GLOB headers CONFIGURE_DEPENDS RELATIVE "${source}" "${source}/*.h")
    foreach(header IN LISTS headers)
      _vantoro_link("${source}/${header}" "${link}/${header}")
    endforeach()
  else()
    _vantoro_link("${source}" "${link}")
  endif()
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    target_include_directories(${target} INTERFACE "${root}")
  else()
    target_include_directories(${target} PUBLIC "${root}")
  endif()
  set_property(TARGET ${target} PROPERTY VANTORO_INCLUDE_ROOT "${root}")
endfunction()
