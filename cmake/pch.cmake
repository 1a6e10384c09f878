# Precompiled headers. Parsing the standard library (and GoogleTest in test
# code) took a third of the compile time of a typical unit; it is done twice
# per build instead: once for the library code, once for the test code (which
# is compiled with other options). Every folder library and every test target
# reuses one of the two.
#
# g++ 12 does not carry the standard headers' own "#pragma GCC diagnostic"
# settings into a precompiled header: the false -Warray-bounds alarm they
# silence for std::string's operator+ on a temporary shows in a few -O2 units.
# Such a string is built with += instead.
#
# Only headers of the platform go in here, never the project's own, so a
# change to a project header rebuilds only the units that include it.
# Configure with -DNORVEX_PCH=OFF to check that every file still names its
# own includes. (Other compilers than g++, such as clang for the fuzz
# targets, check the options of a reused header more strictly: off there.)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  set(norvex_pch_default ON)
else()
  set(norvex_pch_default OFF)
endif()
option(NORVEX_PCH "Compile the standard headers (and GoogleTest) once" ${norvex_pch_default})

set(NORVEX_PCH_STD_HEADERS
  <algorithm> <array> <atomic> <cctype> <cerrno> <charconv> <chrono> <cmath>
  <condition_variable> <cstddef> <cstdint> <cstdio> <cstdlib> <cstring> <ctime>
  <deque> <filesystem> <fstream> <functional> <future> <iostream> <limits> <map>
  <memory> <mutex> <optional> <regex> <set> <sstream> <string> <string_view>
  <thread> <tuple> <unordered_map> <unordered_set> <utility> <variant> <vector>)

if(NORVEX_PCH)
  # ccache caches units that use a precompiled header only with these.
  if(CMAKE_CXX_COMPILER_LAUNCHER MATCHES "ccache")
    set(CMAKE_CXX_COMPILER_LAUNCHER env CCACHE_SLOPPINESS=pch_defines,time_macros
        ${CMAKE_CXX_COMPILER_LAUNCHER})
  endif()
  file(WRITE ${CMAKE_BINARY_DIR}/norvex_pch.cpp "// Carrier of the precompiled headers.\n")
  add_library(norvex_pch_code OBJECT ${CMAKE_BINARY_DIR}/norvex_pch.cpp)
  target_precompile_headers(norvex_pch_code PRIVATE ${NORVEX_PCH_STD_HEADERS})
endif()

# The library code's precompiled header for target.
function(norvex_code_pch target)
  if(NORVEX_PCH)
    target_precompile_headers(${target} REUSE_FROM norvex_pch_code)
  endif()
endfunction()
