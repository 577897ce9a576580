# Helpers shared by every folder.

# The system's code: C++17 as on the card's toolchain, and it sees only platform/include.
function(tarn_system_target target)
  set_target_properties(${target} PROPERTIES CXX_STANDARD 17 CXX_STANDARD_REQUIRED ON)
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR}/platform/include)
endfunction()

# Host-side code (platform/host, sim, tests, tools): C++20, sees the host interfaces too.
function(tarn_host_target target)
  set_target_properties(${target} PROPERTIES CXX_STANDARD 20 CXX_STANDARD_REQUIRED ON)
  target_include_directories(${target} PUBLIC
    ${PROJECT_SOURCE_DIR}/platform/include
    ${PROJECT_SOURCE_DIR}/platform/host/include)
endfunction()

# tarn_add_gtest(NAME SOURCES a.cpp b.cpp LIBS lib1 lib2)
# Every test case runs as its own process: each card boot needs fresh static data.
# LIBS are linked as one rescanned group, so the platform and the hooks it calls may
# refer to each other in any order.
function(tarn_add_gtest name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  tarn_host_target(${name})
  if(T_LIBS)
    list(JOIN T_LIBS "," group)
    target_link_libraries(${name} PRIVATE "$<LINK_GROUP:RESCAN,${group}>")
    # A link group carries no usage requirements: take the libraries' include folders here.
    foreach(lib ${T_LIBS})
      if(TARGET ${lib})
        target_include_directories(${name} PRIVATE $<TARGET_PROPERTY:${lib},INTERFACE_INCLUDE_DIRECTORIES>)
      endif()
    endforeach()
  endif()
  target_link_libraries(${name} PRIVATE GTest::gtest tarn_gtest_main Threads::Threads)
  tarn_wait_for_system_binding(${name} ${T_LIBS})
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 120 TEST_LIST ${name}_TESTS)
  # A list of labels does not survive gtest_discover_tests' PROPERTIES (it arrives as its first
  # label only), so they are set by a script that ctest reads after the discovered tests.
  if(T_LABELS)
    set(labels_file ${CMAKE_CURRENT_BINARY_DIR}/${name}_labels.cmake)
    file(WRITE ${labels_file}
      "if(DEFINED ${name}_TESTS)\n"
      "  set_tests_properties(\${${name}_TESTS} PROPERTIES LABELS [==[${T_LABELS}]==])\n"
      "endif()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${labels_file})
  endif()
endfunction()

# tarn_wait_for_system_binding(TARGET libs...): a program that links a system library is
# linked only once the system's archives passed their binding check (cmake/system.cmake).
function(tarn_wait_for_system_binding target)
  get_property(system GLOBAL PROPERTY TARN_SYSTEM_LIBRARIES)
  foreach(lib IN LISTS ARGN)
    if(lib IN_LIST system)
      add_dependencies(${target} tarn_system_binding)
      return()
    endif()
  endforeach()
endfunction()

# tarn_program_command(VAR target): the shell command that runs one of our programs from a
# test. A cross-built program cannot be exec'd directly (the host kernel does not know its
# format), so on the cross target the command goes through the emulator.
function(tarn_program_command var target)
  set(runner "")
  if(CMAKE_CROSSCOMPILING_EMULATOR)
    list(JOIN CMAKE_CROSSCOMPILING_EMULATOR " " runner)
    string(APPEND runner " ")
  endif()
  set(${var} "${runner}$<TARGET_FILE:${target}>" PARENT_SCOPE)
endfunction()

# Adds every direct subfolder of the current source folder that has a CMakeLists.txt,
# except those named in EXCEPT.
function(tarn_add_subfolders)
  cmake_parse_arguments(A "" "" "EXCEPT" ${ARGN})
  file(GLOB children LIST_DIRECTORIES true ${CMAKE_CURRENT_SOURCE_DIR}/*)
  foreach(child ${children})
    get_filename_component(name ${child} NAME)
    if(IS_DIRECTORY ${child} AND EXISTS ${child}/CMakeLists.txt AND NOT name IN_LIST A_EXCEPT)
      add_subdirectory(${name})
    endif()
  endforeach()
endfunction()
