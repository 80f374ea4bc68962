# Helpers that give every engine library and program the same shape:
# a shared object named after its module with the suffix .so and no "lib"
# prefix, hidden visibility, and RPATH $ORIGIN so the folder is relocatable.

set(FENNICK_ENGINE_INCLUDE ${CMAKE_SOURCE_DIR}/engine/include)

function(fennick_engine_library name)
  add_library(${name} SHARED ${ARGN} $<TARGET_OBJECTS:qv_lock_util>)
  set_target_properties(${name} PROPERTIES
    PREFIX ""
    SUFFIX ".so"
    BUILD_RPATH "$ORIGIN"
    INSTALL_RPATH "$ORIGIN")
  target_include_directories(${name} PRIVATE ${FENNICK_ENGINE_INCLUDE} ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE Threads::Threads ${CMAKE_DL_LIBS})
endfunction()

function(fennick_program name)
  add_executable(${name} ${ARGN})
  set_target_properties(${name} PROPERTIES BUILD_RPATH "$ORIGIN" INSTALL_RPATH "$ORIGIN")
  target_include_directories(${name} PRIVATE ${FENNICK_ENGINE_INCLUDE})
endfunction()
