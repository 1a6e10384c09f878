# Link and archive settings that keep the build folder small and links fast.
#
# The line tables and function names of -g1 make up nine tenths of every
# object and executable; they are stored compressed (the debugger and
# addr2line read them as they are). lld links a test program in a fraction
# of the time of the default linker; gold is the next choice.
include(CheckCXXSourceCompiles)
include(CheckLinkerFlag)

check_linker_flag(CXX "-fuse-ld=lld" NORVEX_LINKER_LLD)
if(NORVEX_LINKER_LLD)
  add_link_options(-fuse-ld=lld)
else()
  check_linker_flag(CXX "-fuse-ld=gold" NORVEX_LINKER_GOLD)
  if(NORVEX_LINKER_GOLD)
    add_link_options(-fuse-ld=gold)
  endif()
endif()

set(CMAKE_REQUIRED_FLAGS "-gz")
check_cxx_source_compiles("int main() { return 0; }" NORVEX_COMPRESSED_DEBUG)
unset(CMAKE_REQUIRED_FLAGS)
if(NORVEX_COMPRESSED_DEBUG)
  add_compile_options(-gz)
  add_link_options(-gz)
endif()

# Static libraries are thin archives: they name their objects instead of
# holding a second copy of them.
set(CMAKE_C_ARCHIVE_CREATE "<CMAKE_AR> qcT <TARGET> <LINK_FLAGS> <OBJECTS>")
set(CMAKE_C_ARCHIVE_APPEND "<CMAKE_AR> qT <TARGET> <LINK_FLAGS> <OBJECTS>")
set(CMAKE_CXX_ARCHIVE_CREATE "<CMAKE_AR> qcT <TARGET> <LINK_FLAGS> <OBJECTS>")
set(CMAKE_CXX_ARCHIVE_APPEND "<CMAKE_AR> qT <TARGET> <LINK_FLAGS> <OBJECTS>")
