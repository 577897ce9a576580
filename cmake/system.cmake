# How the system's code is compiled and bound.
#
# The system carries its own string, formatted-output and allocation functions (__wrap_memcpy,
# __wrap_printf, __wrap_malloc ...) and its own allocation operators. On the card every call of
# the standard names is bound to them. Here the system shares a process with GoogleTest, the
# host platform and the host's C library, which must keep the real ones (a host allocation
# through the card's pool before the kernel is up would crash). So the binding is done per
# object, not link-wide: after a system library is archived, objcopy renames the standard names
# in its members, references and definitions alike:
#   memcpy -> __wrap_memcpy, malloc -> __wrap_malloc, ...          (TARN_SYSTEM_WRAPPED)
#   operator new/delete -> __wrap_<mangled name>, which is what the system's own definitions
#     of the operators (runtime/clibndc) become, so system objects get them and host code
#     keeps the host's operators                                   (TARN_SYSTEM_OPERATORS)
#   puts, fopen ... -> the platform's card_* functions                 (TARN_SYSTEM_PLATFORM_RENAMES)
# A check then fails the build when a member still refers to a standard name the binding
# covers, or to a host stdio entry that bypasses it (getc, putc, __printf_chk ...).
#
# The system is compiled with -fno-builtin so that the compiler keeps every call as a call
# (no printf -> puts, no inline strlen), -fno-tree-loop-distribute-patterns so that a byte loop
# is never turned into a call of memcpy/memset (inside __wrap_memcpy that would recurse),
# -fcheck-new because the operators answer null instead of throwing, and __NO_INLINE__ so that
# the C library's inline getchar/putchar (getc/putc on the host streams) are not used.

if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  set(_tarn_size_t j)  # size_t is unsigned int
else()
  set(_tarn_size_t m)  # size_t is unsigned long
endif()

# Standard names whose implementation is the system's own __wrap_<name>.
set(TARN_SYSTEM_WRAPPED
  memcmp memcpy memmove memset strcat strchr strcmp strcpy strlen strncat strncmp strncpy strrchr
  printf fprintf sprintf
  malloc calloc realloc free _malloc_r _calloc_r _realloc_r _free_r
  abort exit)  # the C library's ends: the kernel's fatal-error handler with -13

# The allocation operators (mangled): new, new[], their nothrow forms, delete, delete[], their
# sized and nothrow forms. runtime/clibndc defines every one of them.
set(TARN_SYSTEM_OPERATORS
  _Znw${_tarn_size_t} _Zna${_tarn_size_t}
  _Znw${_tarn_size_t}RKSt9nothrow_t _Zna${_tarn_size_t}RKSt9nothrow_t
  _ZdlPv _ZdaPv _ZdlPv${_tarn_size_t} _ZdaPv${_tarn_size_t}
  _ZdlPvRKSt9nothrow_t _ZdaPvRKSt9nothrow_t)

# The system's other C-library calls, bound to the platform's C-library glue (name=target).
# Components extend this list (list(APPEND ...)) before their system libraries are declared.
set(TARN_SYSTEM_PLATFORM_RENAMES
  puts=card_puts putchar=card_putchar fputs=card_fputs fwrite=card_fwrite fputc=card_fputc
  getchar=card_getchar
  fopen=card_fopen fread=card_fread fgetc=card_fgetc fseek=card_fseek ftell=card_ftell
  rewind=card_rewind fclose=card_fclose feof=card_feof ferror=card_ferror)

# Host entries that would reach the host's own streams or heap past the binding.
set(TARN_SYSTEM_UNBOUND_NAMES
  getc putc _IO_getc _IO_putc fputc_unlocked putc_unlocked getc_unlocked
  vprintf vfprintf __printf_chk __fprintf_chk __sprintf_chk __vsprintf_chk __memcpy_chk
  __memmove_chk __memset_chk __strcpy_chk __strcat_chk __strncpy_chk __strncat_chk
  __cxa_allocate_exception __cxa_throw posix_memalign aligned_alloc strdup)

set(TARN_SYSTEM_COMPILE_OPTIONS
  -fno-builtin -fno-tree-loop-distribute-patterns -fcheck-new -U_FORTIFY_SOURCE -D__NO_INLINE__)

set(_tarn_bind_check ${CMAKE_BINARY_DIR}/system-bind/check.cmake)
file(WRITE ${_tarn_bind_check} [=[
# Fails when a member of the archive still refers to a name the binding should have replaced.
cmake_minimum_required(VERSION 3.25)
file(STRINGS ${FORBIDDEN_LIST} FORBIDDEN)
execute_process(COMMAND ${NM} -u ${ARCHIVE} OUTPUT_VARIABLE undefined RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "system binding: ${NM} failed on ${ARCHIVE}")
endif()
string(REPLACE "\n" ";" lines "${undefined}")
set(member "")
set(bad "")
foreach(line IN LISTS lines)
  string(STRIP "${line}" line)
  if(line MATCHES "^(.*):$")
    set(member "${CMAKE_MATCH_1}")
  elseif(line MATCHES "^U (.+)$")
    string(REGEX REPLACE "@.*$" "" symbol "${CMAKE_MATCH_1}")
    if(symbol IN_LIST FORBIDDEN)
      list(APPEND bad "${member}: ${symbol}")
    endif()
  endif()
endforeach()
if(bad)
  string(REPLACE ";" "\n  " bad "${bad}")
  message(FATAL_ERROR "system binding: unbound calls in ${ARCHIVE}:\n  ${bad}")
endif()

# A template of the host's C++ library instantiated in system code is a weak definition the
# linker may also pick for host code: if it allocates, host code would allocate through the
# card's pool. Warn where a member holds such instances and calls the system's operators.
execute_process(COMMAND ${NM} ${ARCHIVE} OUTPUT_VARIABLE symbols)
string(REPLACE "\n" ";" lines "${symbols}")
set(member "")
set(shared "")
foreach(line IN LISTS lines)
  string(STRIP "${line}" line)
  if(line MATCHES "^(.*):$")
    set(member "${CMAKE_MATCH_1}")
    set(weak_std_${member} 0)
    set(operators_${member} 0)
  elseif(line MATCHES " [WV] _ZN?K?St")
    set(weak_std_${member} 1)
  elseif(line MATCHES "U __wrap__Z(nw|na|dl|da)")
    set(operators_${member} 1)
  endif()
  if(member AND weak_std_${member} AND operators_${member} AND NOT member IN_LIST shared)
    list(APPEND shared ${member})
  endif()
endforeach()
if(shared)
  message(WARNING "system binding: ${ARCHIVE}: ${shared} instantiate allocating templates of "
                  "the host's C++ library; host code linked with them may get the card's heap")
endif()
]=])

# tarn_system_library(NAME SOURCES a.cpp b.cpp [LIBS other_system_libs...])
# A static library of the system: C++17, platform/include (and the system's own folders, by
# path from the project root: #include "board/tarn.h"), the system's compile options and the
# binding above.
function(tarn_system_library name)
  cmake_parse_arguments(S "" "" "SOURCES;LIBS" ${ARGN})
  add_library(${name} STATIC ${S_SOURCES})
  tarn_system_target(${name})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_compile_options(${name} PRIVATE ${TARN_SYSTEM_COMPILE_OPTIONS})
  if(S_LIBS)
    target_link_libraries(${name} PUBLIC ${S_LIBS})
  endif()

  set(lines "")
  set(forbidden ${TARN_SYSTEM_UNBOUND_NAMES})
  foreach(symbol IN LISTS TARN_SYSTEM_WRAPPED TARN_SYSTEM_OPERATORS)
    string(APPEND lines "${symbol} __wrap_${symbol}\n")
    list(APPEND forbidden ${symbol})
  endforeach()
  foreach(pair IN LISTS TARN_SYSTEM_PLATFORM_RENAMES)
    string(REPLACE "=" ";" parts "${pair}")
    list(GET parts 0 from)
    list(GET parts 1 to)
    string(APPEND lines "${from} ${to}\n")
    list(APPEND forbidden ${from})
  endforeach()
  set(syms ${CMAKE_BINARY_DIR}/system-bind/${name}.syms)
  file(WRITE ${syms} "${lines}")
  list(JOIN forbidden "\n" forbidden_lines)
  set(forbidden_file ${CMAKE_BINARY_DIR}/system-bind/${name}.unbound)
  file(WRITE ${forbidden_file} "${forbidden_lines}\n")

  add_custom_command(TARGET ${name} POST_BUILD
    COMMAND ${CMAKE_OBJCOPY} --redefine-syms=${syms} $<TARGET_FILE:${name}>
    COMMAND ${CMAKE_COMMAND} -DNM=${CMAKE_NM} -DARCHIVE=$<TARGET_FILE:${name}>
            -DFORBIDDEN_LIST=${forbidden_file} -P ${_tarn_bind_check}
    COMMENT "Binding the system's standard-library calls in ${name}"
    VERBATIM)
endfunction()
