# The hardening a Debian package is built with: position-independent
# programs, stack protection, checked string and memory functions, and a
# relocation table made read-only before the program runs. A caller who sets
# flags of its own (CMAKE_CXX_FLAGS or the linker's, or CFLAGS, CXXFLAGS,
# CPPFLAGS or LDFLAGS in the environment, as a package build does) gets those
# flags alone.
include(CheckCXXCompilerFlag)
include(CheckLinkerFlag)
include(CheckPIESupported)

set(quondel_caller_flags FALSE)
foreach(var CMAKE_CXX_FLAGS CMAKE_EXE_LINKER_FLAGS CMAKE_SHARED_LINKER_FLAGS)
  if(NOT "${${var}}" STREQUAL "")
    set(quondel_caller_flags TRUE)
  endif()
endforeach()
foreach(var CFLAGS CXXFLAGS CPPFLAGS LDFLAGS)
  if(NOT "$ENV{${var}}" STREQUAL "")
    set(quondel_caller_flags TRUE)
  endif()
endforeach()

if(quondel_caller_flags)
  message(STATUS "Hardening: left to the compiler and linker flags given")
else()
  set(CMAKE_POSITION_INDEPENDENT_CODE ON)
  check_pie_supported(LANGUAGES CXX)

  add_compile_options(-fstack-protector-strong)
  # Not every compiler and target has these (-fcf-protection is x86's).
  foreach(flag -fstack-clash-protection -fcf-protection)
    string(MAKE_C_IDENTIFIER "quondel_has${flag}" var)
    check_cxx_compiler_flag(${flag} ${var})
    if(${var})
      add_compile_options(${flag})
    endif()
  endforeach()

  # The checked functions need the optimiser (without it glibc warns and
  # checks nothing), and the sanitizers check those calls themselves.
  if(NOT QUONDEL_SANITIZE AND NOT QUONDEL_TSAN AND NOT QUONDEL_FUZZ)
    add_compile_options("$<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:-U_FORTIFY_SOURCE;-D_FORTIFY_SOURCE=2>")
  endif()

  check_linker_flag(CXX "LINKER:-z,relro,-z,now" quondel_has_relro_now)
  if(quondel_has_relro_now)
    add_link_options("LINKER:-z,relro,-z,now")
  endif()
endif()
