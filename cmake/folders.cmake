# Test and benchmark programs are linked without the debug sections of the
# code they link (their symbol table stays, so backtraces and profiles still
# name every function; failed checks name their file and line themselves).
# That makes each link about three times faster and the program half the
# size, and there are dozens of them, all linked again after an edit of a
# shared library. The server and the tools keep their line tables. Configure
# with -DNORVEX_LEAN_LINKS=OFF to debug a test program at source level.
# Their own code is then compiled without debug information at all (the link
# would drop it): 3 to 8 per cent less compile time and smaller objects.
option(NORVEX_LEAN_LINKS "Link test and benchmark programs without debug sections" ON)
set(NORVEX_LEAN_CODE_OPTIONS "")
if(NORVEX_LEAN_LINKS)
  set(NORVEX_LEAN_CODE_OPTIONS $<$<NOT:$<CONFIG:Debug>>:-g0>)
endif()

# Test code (test programs and the helpers only they use) is compiled for
# debugging rather than speed: -Og keeps stack traces and variables readable
# and takes about half the compile time of -O2. The code under test keeps the
# build type's optimisation.
# They share one precompiled header of the standard library and GoogleTest.
set(NORVEX_TEST_CODE_OPTIONS $<$<NOT:$<CONFIG:Debug>>:-Og> ${NORVEX_LEAN_CODE_OPTIONS})
function(norvex_test_code target)
  target_compile_options(${target} PRIVATE ${NORVEX_TEST_CODE_OPTIONS})
  # (Only where GoogleTest is linked: the header was made with its settings.)
  get_target_property(libs ${target} LINK_LIBRARIES)
  if(TARGET norvex_pch_tests AND libs MATCHES "GTest::")
    target_precompile_headers(${target} REUSE_FROM norvex_pch_tests)
  endif()
  norvex_lean_link(${target})
endfunction()

function(norvex_lean_link target)
  get_target_property(type ${target} TYPE)
  if(NORVEX_LEAN_LINKS AND type STREQUAL "EXECUTABLE")
    target_link_options(${target} PRIVATE $<$<NOT:$<CONFIG:Debug>>:-Wl,--strip-debug>)
    target_compile_options(${target} PRIVATE ${NORVEX_LEAN_CODE_OPTIONS})
  endif()
endfunction()

# Applies norvex_lean_link to every program that the folder dir (and the
# folders below it) define.
function(norvex_lean_links_in dir)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(t IN LISTS targets)
    norvex_lean_link(${t})
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    norvex_lean_links_in(${sub})
  endforeach()
endfunction()

if(NORVEX_PCH AND BUILD_TESTING)
  add_library(norvex_pch_tests OBJECT ${CMAKE_BINARY_DIR}/norvex_pch.cpp)
  target_compile_options(norvex_pch_tests PRIVATE ${NORVEX_TEST_CODE_OPTIONS})
  target_link_libraries(norvex_pch_tests PRIVATE GTest::gtest)
  target_precompile_headers(norvex_pch_tests PRIVATE <gtest/gtest.h> ${NORVEX_PCH_STD_HEADERS})
endif()

# Applies norvex_test_code to every program and library that the folder dir
# (and the folders below it) define.
function(norvex_test_code_in dir)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(t IN LISTS targets)
    get_target_property(type ${t} TYPE)
    if(type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|OBJECT_LIBRARY)$")
      norvex_test_code(${t})
    endif()
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    norvex_test_code_in(${sub})
  endforeach()
endfunction()

# Unity builds: a folder library's sources compiled a few at a time as one
# unit, so the headers they share are read and their inline functions and
# templates compiled once per batch instead of once per file. That makes a
# cold build cheaper and an edit dearer (the whole batch is compiled again), so
# it is off by default and on in the folder scripts/test.sh builds.
# Helpers in anonymous namespaces of one folder then need names of their own
# across its files. A folder is kept out with NO_UNITY where it would cost more
# (sources split apart to compile in parallel or to bound a unit's memory).
# g++ warns of a class whose member's type is of an anonymous namespace when
# the class is defined in an included file, as a source is in a unity batch
# (a private implementation struct holding the unit's own types): the warning
# is off there, and the build file by file still gives it for real headers.
option(NORVEX_UNITY "Compile each folder library's sources in batches (cold builds)" OFF)
set(NORVEX_UNITY_BATCH 8 CACHE STRING "Sources per unit of a unity build")
function(norvex_unity target)
  if(NORVEX_UNITY)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${NORVEX_UNITY_BATCH})
    target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
  endif()
endfunction()

# Unity batches named source by source, for a folder whose files cannot all
# share units (a public name of one file that hides a type another names
# unqualified): each GROUP lists the files, in the folder, compiled together
# as one unit; a file in no group is compiled alone. The folder library is
# declared NO_UNITY.
#
#   norvex_unity_groups(<target> GROUP <files...> [GROUP <files...>]...)
function(norvex_unity_groups target)
  if(NOT NORVEX_UNITY)
    return()
  endif()
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE GROUP)
  target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
  set(n 0)
  foreach(arg IN LISTS ARGN)
    if(arg STREQUAL "GROUP")
      math(EXPR n "${n} + 1")
    else()
      set_source_files_properties(${arg} TARGET_DIRECTORY ${target} PROPERTIES UNITY_GROUP "${target}_${n}")
    endif()
  endforeach()
endfunction()

# One static library per source folder; the folder's *_test.cpp files form one
# test program beside it (linked into the group executable unit_tests, see
# cmake/testgroups.cmake).
#
#   norvex_folder_library(<name> [NO_UNITY] [NO_TEST_UNITY] [DEPS <libs...>] [PRIVATE_DEPS <libs...>]
#                         [TEST_DEPS <libs...>])
#
# NO_UNITY keeps the library's sources apart in a unity build, NO_TEST_UNITY
# its test program's.
function(norvex_folder_library name)
  cmake_parse_arguments(A "NO_UNITY;NO_TEST_UNITY" "" "DEPS;PRIVATE_DEPS;TEST_DEPS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  list(FILTER srcs EXCLUDE REGEX "_test\\.cpp$")
  add_library(${name} STATIC ${srcs})
  norvex_code_pch(${name})
  if(NOT A_NO_UNITY)
    norvex_unity(${name})
  endif()
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${A_DEPS} PRIVATE ${A_PRIVATE_DEPS})
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  if(tests AND BUILD_TESTING)
    set(test_unity "")
    if(A_NO_TEST_UNITY)
      set(test_unity NO_UNITY)
    endif()
    norvex_test_program(${name}_tests GROUP unit ${test_unity} ${tests})
    target_link_libraries(${name}_tests PRIVATE ${name} ${A_TEST_DEPS} GTest::gtest_main Threads::Threads)
    norvex_test_code(${name}_tests)
    gtest_discover_tests(${name}_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60)
  endif()
endfunction()
