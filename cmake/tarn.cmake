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

# ---- the platform's hooks into the system ------------------------------------------------
# The functions the platform calls in the system, by the system library that defines them.
# boot/init.cpp holds the first five together with the boot's entry, so a program without
# tarn_boot takes stand-ins for all five.
set(TARN_HOOKS_OF_BOOT
  Application_Initialize RDIM_Send_Request systemdataInitiate thread_log_flag_clear
  write_thread_log_info)
set(TARN_HOOKS_OF_RUNTIME
  nucleusException nucleusIsSecondboot watchdoc_counter_update NU_SIO_Getchar
  nu_os_drvr_serial_init access_lamp readInhibitDisk fs_disk_open_addition fs_disk_close_addition
  fs_disk_abort_addition)
set(TARN_HOOKS_OF_BOARD monitorSwitch usbLampOn usbLampOff pc_getsysdate)
set(TARN_HOOKS ${TARN_HOOKS_OF_BOOT} ${TARN_HOOKS_OF_RUNTIME} ${TARN_HOOKS_OF_BOARD})
# The same by the platform library that calls them, for programs of the platform alone.
set(TARN_HOOKS_KERNEL
  Application_Initialize nucleusException nucleusIsSecondboot systemdataInitiate
  thread_log_flag_clear watchdoc_counter_update write_thread_log_info)
set(TARN_HOOKS_SERIAL NU_SIO_Getchar RDIM_Send_Request monitorSwitch nu_os_drvr_serial_init)
set(TARN_HOOKS_FS
  access_lamp fs_disk_abort_addition fs_disk_close_addition fs_disk_open_addition pc_getsysdate
  readInhibitDisk usbLampOff usbLampOn)

# tarn_hooks(TARGET [SYSTEM hooks...] [STANDINS hooks...] [OWN hooks...])
# Says where each hook the program links comes from: the system's own (SYSTEM: the linker must
# find it, in the system libraries the program links), a stand-in of tests/support/hooks by its
# name (STANDINS: target tarn_standin_<hook>), or the program's own code (OWN: its sources or
# its own libraries; the linker must find it). Every program is checked after its link
# (tarn_check_hooks): one that holds a hook it does not name here, or whose own code defines a
# hook it takes from the system, is refused and removed. There are no defaults.
function(tarn_hooks target)
  cmake_parse_arguments(H "" "" "SYSTEM;STANDINS;OWN" ${ARGN})
  set(named ${H_SYSTEM} ${H_STANDINS} ${H_OWN})
  set(seen "")
  foreach(hook IN LISTS named)
    if(NOT hook IN_LIST TARN_HOOKS)
      message(FATAL_ERROR "${target}: ${hook} is not one of the platform's hooks (TARN_HOOKS)")
    endif()
    if(hook IN_LIST seen)
      message(FATAL_ERROR "${target}: the hook ${hook} is named twice")
    endif()
    list(APPEND seen ${hook})
  endforeach()
  foreach(hook IN LISTS H_SYSTEM H_OWN)
    target_link_options(${target} PRIVATE "LINKER:--require-defined=${hook}")
  endforeach()
  foreach(hook IN LISTS H_STANDINS)
    target_link_libraries(${target} PRIVATE tarn_standin_${hook})
  endforeach()
  set_target_properties(${target} PROPERTIES TARN_SYSTEM_HOOKS "${H_SYSTEM}"
                                             TARN_STANDINS_HOOKS "${H_STANDINS}" TARN_OWN_HOOKS "${H_OWN}")
endfunction()

# tarn_check_hooks(): every program's link goes through cmake/hook_check.cmake, which fails it
# when the program holds a hook it does not name, or its own objects define one it takes from
# the system. Called once at the end of the top CMakeLists.txt, so that it meets every program
# of the tree.
function(tarn_check_hooks)
  set(programs "")
  set(dirs ${PROJECT_SOURCE_DIR})
  while(dirs)
    list(POP_FRONT dirs dir)
    get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
    list(APPEND dirs ${subdirs})
    get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(t IN LISTS targets)
      get_target_property(type ${t} TYPE)
      if(type STREQUAL "EXECUTABLE")
        list(APPEND programs ${t})
      endif()
    endforeach()
  endwhile()
  list(JOIN TARN_HOOKS "," hooks)
  foreach(t IN LISTS programs)
    set(said "")
    foreach(kind SYSTEM STANDINS OWN)
      get_target_property(named ${t} TARN_${kind}_HOOKS)
      if(NOT named)
        set(named "")
      endif()
      list(JOIN named "," named)
      list(APPEND said "-D${kind}=${named}")
    endforeach()
    set(launcher ${CMAKE_COMMAND} -DNM=${CMAKE_NM} -DHOOKS=${hooks} ${said}
                 -P ${PROJECT_SOURCE_DIR}/cmake/hook_check.cmake --)
    set_target_properties(${t} PROPERTIES C_LINKER_LAUNCHER "${launcher}" CXX_LINKER_LAUNCHER "${launcher}")
  endforeach()
endfunction()

# tarn_add_gtest(NAME SOURCES a.cpp b.cpp LIBS lib1 lib2 [LABELS ...]
#                [SYSTEM_HOOKS hooks...] [STANDINS hooks...] [OWN_HOOKS hooks...])
# Every test case runs as its own process: each card boot needs fresh static data.
# LIBS are linked as one rescanned group, so the platform and the hooks it calls may
# refer to each other in any order. The hooks: tarn_hooks.
function(tarn_add_gtest name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;LABELS;SYSTEM_HOOKS;STANDINS;OWN_HOOKS" ${ARGN})
  foreach(gone tarn_test_hooks tarn_board_fs_hooks)
    if(gone IN_LIST T_LIBS)
      message(FATAL_ERROR "${name}: ${gone} is gone; name the hooks instead (SYSTEM_HOOKS, STANDINS, OWN_HOOKS)")
    endif()
  endforeach()
  add_executable(${name} ${T_SOURCES})
  tarn_host_target(${name})
  if(T_LIBS)
    list(JOIN T_LIBS "," group)
    target_link_libraries(${name} PRIVATE "$<LINK_GROUP:RESCAN,${group}>")
    # A link group carries no usage requirements: take the libraries' include folders here.
    foreach(lib ${T_LIBS})
      target_include_directories(${name} PRIVATE
        "$<$<TARGET_EXISTS:${lib}>:$<TARGET_PROPERTY:${lib},INTERFACE_INCLUDE_DIRECTORIES>>")
    endforeach()
  endif()
  target_link_libraries(${name} PRIVATE GTest::gtest tarn_gtest_main Threads::Threads)
  tarn_hooks(${name} SYSTEM ${T_SYSTEM_HOOKS} STANDINS ${T_STANDINS} OWN ${T_OWN_HOOKS})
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

# Adds every direct subfolder of the current source folder, except those named in EXCEPT;
# each must have its CMakeLists.txt, so that none drops out unnoticed.
function(tarn_add_subfolders)
  cmake_parse_arguments(A "" "" "EXCEPT" ${ARGN})
  file(GLOB children LIST_DIRECTORIES true ${CMAKE_CURRENT_SOURCE_DIR}/*)
  foreach(child ${children})
    get_filename_component(name ${child} NAME)
    if(IS_DIRECTORY ${child} AND NOT name IN_LIST A_EXCEPT)
      add_subdirectory(${name})
    endif()
  endforeach()
endfunction()
