# tarn_power_gtest(NAME LABEL SOURCES...): a test on the simulated card with the fixture of
# tests/power and the system's own hooks but for the boot unit's.
include_guard(GLOBAL)
function(tarn_power_gtest name label)
  tarn_add_gtest(${name}
    SOURCES ${PROJECT_SOURCE_DIR}/tests/power/power_card.cpp ${ARGN}
    LIBS tarn_board tarn_devices tarn_runtime tarn_sim tarn_harness ${TARN_PLATFORM_LIBS}
    STANDINS ${TARN_HOOKS_OF_BOOT}
    SYSTEM_HOOKS ${TARN_HOOKS_OF_RUNTIME} ${TARN_HOOKS_OF_BOARD}
    LABELS ${label})
  # A link group does not carry its libraries' include folders.
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/tests/power
    ${PROJECT_SOURCE_DIR}/tests/support/harness ${PROJECT_SOURCE_DIR}/sim/card ${PROJECT_SOURCE_DIR}/sim/models)
endfunction()
