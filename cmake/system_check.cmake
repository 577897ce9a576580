# Checks what the system's archives leave undefined (cmake -P, from system.cmake).
#   NM, OBJDUMP        the nm and objdump of the toolchain
#   ARCHIVES           the archives to check
#   SYSTEM_ARCHIVES    every system archive: what they define is the system's own
#   PLATFORM_ARCHIVES  the host platform's libraries: what they define under a C name is the
#                      platform's interface
#   ALLOWED            file of further names a system archive may call, one a line
#   PATTERNS           file of regular expressions for families of such names, one a line
#   HEAP               file of the names of the card's allocation functions, one a line
# Fails naming every archive member and name outside those. Also fails naming every inline
# definition whose code allocates or frees through the card's heap (see below).
cmake_minimum_required(VERSION 3.25)

# Reads one archive's symbols: for each member, the names it defines and those it needs.
# Sets <prefix>_members, <prefix>_defined (all members), <prefix>_needs_<member> and
# <prefix>_weak (the weak definitions, as <member>:<name>).
function(read_archive archive prefix)
  execute_process(COMMAND ${NM} ${archive} OUTPUT_VARIABLE text RESULT_VARIABLE rc ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "system binding: ${NM} failed on ${archive}: ${err}")
  endif()
  string(REPLACE "\n" ";" lines "${text}")
  set(member "")
  set(members "")
  set(defined "")
  set(weak "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^(.+):$")
      set(member "${CMAKE_MATCH_1}")
      list(APPEND members "${member}")
      set(needs_${member} "")
    elseif(line MATCHES "^ +[Uwv] ([^ ]+)$")
      string(REGEX REPLACE "@.*$" "" symbol "${CMAKE_MATCH_1}")
      list(APPEND needs_${member} "${symbol}")
    elseif(line MATCHES "^[0-9a-fA-F]+ ([^Uwv]) ([^ ]+)$")
      list(APPEND defined "${CMAKE_MATCH_2}")
      if(CMAKE_MATCH_1 STREQUAL "W")
        list(APPEND weak "${member}:${CMAKE_MATCH_2}")
      endif()
    endif()
  endforeach()
  set(${prefix}_members "${members}" PARENT_SCOPE)
  set(${prefix}_defined "${defined}" PARENT_SCOPE)
  set(${prefix}_weak "${weak}" PARENT_SCOPE)
  foreach(m IN LISTS members)
    set(${prefix}_needs_${m} "${needs_${m}}" PARENT_SCOPE)
  endforeach()
endfunction()

# Known names are variables, so that a look-up does not walk a list.
foreach(archive IN LISTS SYSTEM_ARCHIVES)
  read_archive(${archive} sys)
  foreach(symbol IN LISTS sys_defined)
    set("known:${symbol}" 1)
  endforeach()
endforeach()
foreach(archive IN LISTS PLATFORM_ARCHIVES)
  read_archive(${archive} platform)
  foreach(symbol IN LISTS platform_defined)
    if(NOT symbol MATCHES "^_Z" AND NOT symbol MATCHES "^DW\\.ref\\.")
      set("known:${symbol}" 1)
    endif()
  endforeach()
endforeach()
file(STRINGS ${ALLOWED} allowed)
foreach(symbol IN LISTS allowed)
  set("known:${symbol}" 1)
endforeach()
file(STRINGS ${PATTERNS} patterns)

# An inline function (an inline member, an implicit destructor, a template instance) is a weak
# definition, compiled again into every object that uses it: a host object's copy calls the
# host's heap where the system's copy calls the card's, and the linker keeps one of them for
# both. A weak definition in a system archive whose own code allocates or frees through the
# card's runtime (the names in HEAP) is therefore refused: either the system frees a card
# block with the host's free, or host code gets the card's heap (a std:: template that system
# code instantiates). Such a function is defined out of line. Its code is a section of its own,
# .text.<name> (.text.unlikely.<name> for a cold part), whose relocations name what it calls.
file(STRINGS ${HEAP} heap)
foreach(symbol IN LISTS heap)
  set("heap:${symbol}" 1)
endforeach()

# Sets <out> to the calls of the card's heap in the archive's weak definitions (<weak>, as
# read_archive gives them).
function(find_inline_heap_calls archive weak out)
  foreach(definition IN LISTS weak)
    set("weak:${definition}" 1)
  endforeach()
  execute_process(COMMAND ${OBJDUMP} -r ${archive} OUTPUT_VARIABLE relocations RESULT_VARIABLE rc ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "system binding: ${OBJDUMP} failed on ${archive}: ${err}")
  endif()
  get_filename_component(archive_name ${archive} NAME)
  # A section's records are a block of their own between blank lines: only the blocks of weak
  # definitions' code are read line by line (most records are the debug sections').
  string(REGEX REPLACE "\n\n+" ";" blocks "${relocations}")
  set(found "")
  set(member "")
  foreach(block IN LISTS blocks)
    if(block MATCHES "^([^ \n]+):[ ]+file format")
      set(member "${CMAKE_MATCH_1}")
    elseif(block MATCHES "^RELOCATION RECORDS FOR \\[\\.text\\.(unlikely\\.|hot\\.|startup\\.)?([^]]+)\\]:\n")
      set(function "${CMAKE_MATCH_2}")
      if(DEFINED "weak:${member}:${function}")
        string(REPLACE "\n" ";" lines "${block}")
        foreach(line IN LISTS lines)
          if(line MATCHES "^[0-9a-fA-F]+ +[^ ]+ +([^ +-]+)")
            if(DEFINED "heap:${CMAKE_MATCH_1}")
              list(APPEND found "${archive_name}(${member}): ${function} calls ${CMAKE_MATCH_1}")
            endif()
          endif()
        endforeach()
      endif()
    endif()
  endforeach()
  set(${out} "${found}" PARENT_SCOPE)
endfunction()

set(bad "")
set(inline "")
foreach(archive IN LISTS ARCHIVES)
  read_archive(${archive} a)
  get_filename_component(archive_name ${archive} NAME)
  foreach(member IN LISTS a_members)
    foreach(symbol IN LISTS a_needs_${member})
      if(DEFINED "known:${symbol}")
        continue()
      endif()
      set(matched 0)
      foreach(pattern IN LISTS patterns)
        if(symbol MATCHES "${pattern}")
          set(matched 1)
          break()
        endif()
      endforeach()
      if(NOT matched)
        list(APPEND bad "${archive_name}(${member}): ${symbol}")
      endif()
    endforeach()
  endforeach()
  find_inline_heap_calls(${archive} "${a_weak}" found)
  list(APPEND inline ${found})
endforeach()

# Both findings go into one report, so that a build names all of them at once.
set(report "")
function(add_to_report findings heading)
  if(findings)
    list(REMOVE_DUPLICATES findings)
    string(REPLACE ";" "\n  " findings "${findings}")
    set(report "${report}system binding: ${heading}:\n  ${findings}\n" PARENT_SCOPE)
  endif()
endfunction()
add_to_report("${bad}" "names a system archive may not leave undefined (not the system's own, not the \
platform's interface, not on the lists in cmake/system.cmake)")
add_to_report("${inline}" "inline definitions that allocate or free through the card's heap; a copy of one \
in host code takes the host's, and the linker keeps one copy for both (define them out of line)")
if(report)
  message(FATAL_ERROR "${report}")
endif()
