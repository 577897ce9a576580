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
# An archive is bound again from its objects whenever these lists change.
#
# Once every system archive is built, a check (cmake/system_check.cmake) goes through the names
# each member leaves undefined. Each must be the system's own (defined in a system archive),
# the platform's interface (what the platform's libraries define under a C name), or on the
# lists below (zlib's entry points, the C library's functions that only compute, the
# compiler's runtime); anything else fails the build with the archive, the member and the name.
# So a call that would reach the host's streams, heap or C++ library past the binding (getc,
# fgets, vprintf, strdup, an aligned operator new, a std:: function) cannot go unnoticed.
# The check also refuses an inline definition (an inline member, an implicit destructor, a
# template instance) whose code allocates or frees through the card's heap: host code that uses
# it holds its own copy, bound to the host's heap, and the linker keeps one copy for both.
# Editing these lists runs the check again.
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

# The C library's allocation functions, which the system has of its own.
set(TARN_SYSTEM_ALLOCATORS malloc calloc realloc free _malloc_r _calloc_r _realloc_r _free_r)

# Standard names whose implementation is the system's own __wrap_<name>.
set(TARN_SYSTEM_WRAPPED
  memcmp memcpy memmove memset strcat strchr strcmp strcpy strlen strncat strncmp strncpy strrchr
  printf fprintf sprintf
  ${TARN_SYSTEM_ALLOCATORS}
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

# The card's heap, its functions and its operators: an inline definition in system code that
# calls one of these is refused (cmake/system_check.cmake).
set(TARN_SYSTEM_HEAP ${TARN_SYSTEM_ALLOCATORS} ${TARN_SYSTEM_OPERATORS})

# zlib's entry points: the image loader inflates.
set(TARN_SYSTEM_ZLIB inflateInit_ inflate inflateEnd zlibVersion)

# The C library's own functions that the system may call besides the bound ones: they compute,
# or format into the caller's memory (the printf family formats with vsnprintf), and reach
# neither the host's streams nor its heap. stdout and stderr are the console's streams, which
# the bound functions take. A name the system needs beyond these is added here, by name.
set(TARN_SYSTEM_C_LIBRARY
  isalnum isalpha iscntrl isdigit isgraph islower isprint ispunct isspace isupper isxdigit
  tolower toupper
  atoi atol strtol strtoul abs labs qsort bsearch
  memchr strpbrk strspn strcspn strstr strtok
  snprintf vsnprintf vsprintf sscanf
  stdout stderr)

# What the compiler emits calls of: static objects' construction and destruction, run-time type
# information, unwinding through system frames (and std::terminate, where an exception would
# leave a destructor that cannot throw; clang's way to it also begins a catch), new[] of a size
# that overflows, 64-bit arithmetic on a 32-bit processor, the stack protector, the
# function-entry hooks of an object built with -finstrument-functions (the FPGA engine's fuzz
# cases, tests/fuzz).
set(TARN_SYSTEM_COMPILER_RUNTIME
  __cxa_atexit __cxa_guard_acquire __cxa_guard_release __cxa_guard_abort __cxa_pure_virtual
  __cxa_deleted_virtual __cxa_throw_bad_array_new_length __dso_handle _GLOBAL_OFFSET_TABLE_
  __gxx_personality_v0 _Unwind_Resume _ZSt9terminatev __cxa_begin_catch
  _ZTVN10__cxxabiv117__class_type_infoE _ZTVN10__cxxabiv120__si_class_type_infoE
  _ZTVN10__cxxabiv121__vmi_class_type_infoE
  __udivdi3 __umoddi3 __divdi3 __moddi3 __udivmoddi4 __divmoddi4 __muldi3 __ashldi3 __ashrdi3
  __lshrdi3 __cmpdi2 __ucmpdi2 __clzsi2 __ctzsi2 __popcountsi2 __bswapsi2 __bswapdi2
  __stack_chk_fail __stack_chk_fail_local __stack_chk_guard
  __cyg_profile_func_enter __cyg_profile_func_exit)
# Families of such names, as regular expressions: the PowerPC register save and restore
# routines, and the sanitizers' instrumentation in a sanitizer build (with clang's also the
# bounds of the coverage sections and the type information its function check compares).
set(TARN_SYSTEM_COMPILER_RUNTIME_PATTERNS "^_(save|rest)[gf]pr_[0-9]+(_[xlt])?$")
if(TARN_SANITIZE OR CMAKE_CXX_FLAGS MATCHES "-fsanitize=")
  list(APPEND TARN_SYSTEM_COMPILER_RUNTIME_PATTERNS "^__(asan|ubsan|lsan|sanitizer|sancov)_"
       "^__(start|stop)___sancov_" "^_ZTVN10__cxxabiv120__function_type_infoE$")
endif()

# (-fno-tree-loop-distribute-patterns is GCC's; clang, which scripts/fuzz builds with, forms no
# such call where -fno-builtin holds.)
set(TARN_SYSTEM_COMPILE_OPTIONS
  -fno-builtin $<$<CXX_COMPILER_ID:GNU>:-fno-tree-loop-distribute-patterns> -fcheck-new -U_FORTIFY_SOURCE
  -D__NO_INLINE__)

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
  foreach(symbol IN LISTS TARN_SYSTEM_WRAPPED TARN_SYSTEM_OPERATORS)
    string(APPEND lines "${symbol} __wrap_${symbol}\n")
  endforeach()
  foreach(pair IN LISTS TARN_SYSTEM_PLATFORM_RENAMES)
    string(REPLACE "=" " " pair "${pair}")
    string(APPEND lines "${pair}\n")
  endforeach()
  # Written only when it changes; the archive depends on it, so a change binds it again.
  set(syms ${CMAKE_BINARY_DIR}/system-bind/${name}.syms)
  file(CONFIGURE OUTPUT ${syms} CONTENT "${lines}" @ONLY)
  set_property(TARGET ${name} APPEND PROPERTY LINK_DEPENDS ${syms})
  add_custom_command(TARGET ${name} POST_BUILD
    COMMAND ${CMAKE_OBJCOPY} --redefine-syms=${syms} $<TARGET_FILE:${name}>
    COMMENT "Binding the system's standard-library calls in ${name}"
    VERBATIM)
  set_property(GLOBAL APPEND PROPERTY TARN_SYSTEM_LIBRARIES ${name})
endfunction()

# tarn_system_binding_check(): the check above over every system library, once all of them are
# declared (the end of the top CMakeLists.txt). Target tarn_system_binding; every program that
# links a system library waits for it.
function(tarn_system_binding_check)
  get_property(libraries GLOBAL PROPERTY TARN_SYSTEM_LIBRARIES)
  set(allowed "")
  foreach(symbol IN LISTS TARN_SYSTEM_WRAPPED TARN_SYSTEM_OPERATORS)
    list(APPEND allowed __wrap_${symbol})
  endforeach()
  foreach(pair IN LISTS TARN_SYSTEM_PLATFORM_RENAMES)
    string(REGEX REPLACE "^.*=" "" target "${pair}")
    list(APPEND allowed ${target})
  endforeach()
  list(APPEND allowed ${TARN_SYSTEM_ZLIB} ${TARN_SYSTEM_C_LIBRARY} ${TARN_SYSTEM_COMPILER_RUNTIME})
  list(JOIN allowed "\n" allowed)
  list(JOIN TARN_SYSTEM_COMPILER_RUNTIME_PATTERNS "\n" patterns)
  list(TRANSFORM TARN_SYSTEM_HEAP PREPEND __wrap_ OUTPUT_VARIABLE heap)
  list(JOIN heap "\n" heap)
  set(dir ${CMAKE_BINARY_DIR}/system-bind)
  file(CONFIGURE OUTPUT ${dir}/allowed.txt CONTENT "${allowed}\n" @ONLY)
  file(CONFIGURE OUTPUT ${dir}/patterns.txt CONTENT "${patterns}\n" @ONLY)
  file(CONFIGURE OUTPUT ${dir}/heap.txt CONTENT "${heap}\n" @ONLY)

  list(TRANSFORM libraries REPLACE "(.+)" "$<TARGET_FILE:\\1>" OUTPUT_VARIABLE archives)
  list(TRANSFORM TARN_PLATFORM_LIBS REPLACE "(.+)" "$<TARGET_FILE:\\1>" OUTPUT_VARIABLE platform)
  set(check ${PROJECT_SOURCE_DIR}/cmake/system_check.cmake)
  add_custom_command(OUTPUT ${dir}/checked.stamp
    COMMAND ${CMAKE_COMMAND} -DNM=${CMAKE_NM} -DOBJDUMP=${CMAKE_OBJDUMP} "-DARCHIVES=${archives}"
            "-DSYSTEM_ARCHIVES=${archives}" "-DPLATFORM_ARCHIVES=${platform}" -DALLOWED=${dir}/allowed.txt
            -DPATTERNS=${dir}/patterns.txt -DHEAP=${dir}/heap.txt -P ${check}
    COMMAND ${CMAKE_COMMAND} -E touch ${dir}/checked.stamp
    DEPENDS ${libraries} ${TARN_PLATFORM_LIBS} ${dir}/allowed.txt ${dir}/patterns.txt ${dir}/heap.txt ${check}
    COMMENT "Checking what the system's archives call"
    VERBATIM)
  add_custom_target(tarn_system_binding ALL DEPENDS ${dir}/checked.stamp)
endfunction()
