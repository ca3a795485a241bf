# Which ways the Windows tree runs the real fourpeel.dll in its tests.
#
#   wine       Wine, a real Windows loader: the DLL's own test programs, built
#              for Windows, load it as a host does. Needs a kernel that
#              starts 32-bit programs.
#   pe-native  The PE host of our own (tests/pehost): the same test sources
#              built as 32-bit Linux programs, which map the DLL file, apply
#              its relocations, resolve its imports against stand-ins of the
#              system's functions and call it. Run directly, where the kernel
#              starts 32-bit programs; it reaches every kernel the processor
#              has, AVX-512 among them.
#   pe-qemu    The same programs under qemu-i386, which emulates a 32-bit
#              process on any x86-64 kernel: the route where no 32-bit program
#              can start. Its processor has no AVX-512.
#
# FOURPEEL_DLL_ROUTES=auto (the default) takes every route this machine can
# run: wine and pe-native where a 32-bit program starts, pe-qemu wherever
# qemu-i386 is installed, so that the route of the machines that cannot run
# 32-bit code is proven on the others too. A machine with no route at all is
# an error, never a silent skip. The result is FOURPEEL_DLL_ROUTE_LIST, and
# dll-routes.txt in the build tree names the routes for the test command.

set(FOURPEEL_DLL_ROUTES auto CACHE STRING "Routes for the DLL's tests: auto, or a list of wine, pe-native, pe-qemu")

find_program(FOURPEEL_HOST_CC NAMES gcc cc)
find_program(FOURPEEL_HOST_CXX NAMES g++ c++)
find_program(FOURPEEL_QEMU_I386 NAMES qemu-i386 qemu-i386-static)

# Whether this kernel starts a 32-bit x86 program: a static one, so that no
# 32-bit library needs to be installed for the answer.
set(probe_dir ${CMAKE_BINARY_DIR}/run32-probe)
file(MAKE_DIRECTORY ${probe_dir})
file(WRITE ${probe_dir}/probe.c "int main(void) { return 0; }\n")
set(FOURPEEL_RUNS_32BIT OFF)
set(run32_why "no host C compiler")
if(FOURPEEL_HOST_CC)
  execute_process(COMMAND ${FOURPEEL_HOST_CC} -m32 -static ${probe_dir}/probe.c -o ${probe_dir}/probe
    RESULT_VARIABLE built OUTPUT_QUIET ERROR_VARIABLE build_error)
  if(NOT built EQUAL 0)
    set(run32_why "the host compiler cannot build 32-bit programs (gcc-multilib): ${build_error}")
  else()
    execute_process(COMMAND ${probe_dir}/probe RESULT_VARIABLE ran OUTPUT_QUIET ERROR_QUIET)
    if(ran EQUAL 0)
      set(FOURPEEL_RUNS_32BIT ON)
    else()
      set(run32_why "a 32-bit program does not start here (${ran})")
    endif()
  endif()
endif()

set(routes ${FOURPEEL_DLL_ROUTES})
if(routes STREQUAL "auto")
  set(routes "")
  if(FOURPEEL_RUNS_32BIT)
    if(FOURPEEL_WINE)
      list(APPEND routes wine)
    endif()
    list(APPEND routes pe-native)
  endif()
  if(FOURPEEL_QEMU_I386 AND FOURPEEL_HOST_CC)
    list(APPEND routes pe-qemu)
  endif()
endif()
foreach(route ${routes})
  if(NOT route MATCHES "^(wine|pe-native|pe-qemu)$")
    message(FATAL_ERROR "FOURPEEL_DLL_ROUTES: unknown route ${route}")
  endif()
  if(route MATCHES "^(wine|pe-native)$" AND NOT FOURPEEL_RUNS_32BIT)
    message(FATAL_ERROR "FOURPEEL_DLL_ROUTES: ${route} needs 32-bit programs, and ${run32_why}")
  endif()
  if(route STREQUAL "wine" AND NOT FOURPEEL_WINE)
    message(FATAL_ERROR "FOURPEEL_DLL_ROUTES: wine is not installed")
  endif()
  if(route STREQUAL "pe-qemu" AND NOT FOURPEEL_QEMU_I386)
    message(FATAL_ERROR "FOURPEEL_DLL_ROUTES: qemu-i386 is not installed (Debian's qemu-user)")
  endif()
endforeach()
if(NOT routes)
  message(FATAL_ERROR "No way to run the 32-bit DLL's tests here: ${run32_why}, and qemu-i386 "
    "(Debian's qemu-user) is not installed. Install qemu-user and gcc-multilib.")
endif()
set(FOURPEEL_DLL_ROUTE_LIST ${routes})
list(FIND routes wine wine_index)
if(wine_index EQUAL -1)
  set(FOURPEEL_WINE_ROUTE OFF)
else()
  set(FOURPEEL_WINE_ROUTE ON)
endif()
if(FOURPEEL_RUNS_32BIT)
  set(run32_note "32-bit programs start here")
else()
  set(run32_note "${run32_why}")
endif()
string(REPLACE ";" " " routes_text "${routes}")
file(WRITE ${CMAKE_BINARY_DIR}/dll-routes.txt "${routes_text}\n${run32_note}\n")
message(STATUS "DLL test routes: ${routes_text} (${run32_note})")
