# Archives and binds the probe's object as a system library is, runs the binding's check on it
# against the real system and platform archives, and wants it refused for exactly the names
# that must not pass.
#   AR OBJCOPY NM OBJDUMP  the toolchain's   OBJECT  the probe's object   SYMS  a system library's renames
#   WORK  scratch folder             CHECK   system_check.cmake   and the check's own inputs
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
set(archive ${WORK}/libprobe.a)
execute_process(COMMAND ${AR} qc ${archive} ${OBJECT} COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND ${OBJCOPY} --redefine-syms=${SYMS} ${archive} COMMAND_ERROR_IS_FATAL ANY)
execute_process(
  COMMAND ${CMAKE_COMMAND} -DNM=${NM} -DARCHIVES=${archive} "-DSYSTEM_ARCHIVES=${SYSTEM_ARCHIVES};${archive}"
          "-DPLATFORM_ARCHIVES=${PLATFORM_ARCHIVES}" -DALLOWED=${ALLOWED} -DPATTERNS=${PATTERNS}
          -DOBJDUMP=${OBJDUMP} -DHEAP=${HEAP} -P ${CHECK}
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(rc EQUAL 0)
  message(FATAL_ERROR "the check passed the probe:\n${out}")
endif()
set(failures "")
# Refused, each named with its member: a stream read, a stream write past the binding, an
# aligned operator new and delete, the host's heap, the host's C++ library and a host function.
foreach(name fgets stdin vprintf "_Znw[jm]St11align_val_t" "_ZdlPv[jm]?St11align_val_t" strdup
             _ZSt13set_terminatePFvvE _ZN4host3bus14machine_checksEv)
  if(NOT out MATCHES "libprobe\\.a\\([^)]*probe\\.cpp\\.o\\): ${name}\n")
    list(APPEND failures "not refused: ${name}")
  endif()
endforeach()
foreach(name vsnprintf toupper __wrap_printf __wrap_malloc __wrap_memset NU_Sleep inflateEnd "__wrap__Zna[jm]" "__wrap__ZdaPv")
  if(out MATCHES ": ${name}\n")
    list(APPEND failures "refused though allowed: ${name}")
  endif()
endforeach()
# Refused as well: the inline destructor that frees through the card's heap, and only that one.
if(NOT out MATCHES "libprobe\\.a\\([^)]*probe\\.cpp\\.o\\): _ZN11ProbeLoaderD0Ev calls __wrap__ZdlPv")
  list(APPEND failures "not refused: the inline deleting destructor _ZN11ProbeLoaderD0Ev")
endif()
if(out MATCHES ": _ZN11ProbeLoaderD[12]Ev calls")
  list(APPEND failures "refused though it frees nothing: _ZN11ProbeLoaderD1Ev or D2Ev")
endif()
if(failures)
  string(REPLACE ";" "\n" failures "${failures}")
  message(FATAL_ERROR "${failures}\nthe check said:\n${out}")
endif()
