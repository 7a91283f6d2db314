# One static library per folder under src/: vennick_module(name DEPS ...)
# compiles every .cc of src/<name>.
function(vennick_module name)
  cmake_parse_arguments(M "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/${name}/*.cc)
  if(NOT srcs)
    set(srcs ${CMAKE_BINARY_DIR}/generated/empty_${name}.cc)
    file(WRITE ${srcs} "")
  endif()
  add_library(vn_${name} STATIC ${srcs})
  target_include_directories(vn_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(vn_${name} PUBLIC ${M_DEPS})
endfunction()

# One test program per folder under tests/: vennick_tests(name DEPS ...)
function(vennick_tests name)
  cmake_parse_arguments(T "" "" "DEPS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/${name}/*_test.cc)
  if(NOT srcs)
    return()
  endif()
  add_executable(test_${name} ${srcs})
  target_include_directories(test_${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(test_${name} PRIVATE ${T_DEPS} vn_testing GTest::gtest_main GTest::gmock)
  target_compile_definitions(test_${name} PRIVATE
    VENNICK_BINARY="$<TARGET_FILE:vennick>"
    VENNICK_EMULATOR="${CMAKE_CROSSCOMPILING_EMULATOR}"
    VENNICK_TESTDATA="${PROJECT_SOURCE_DIR}/tests/${name}/testdata"
    VENNICK_SOURCE="${PROJECT_SOURCE_DIR}")
  if(name STREQUAL "app" OR name STREQUAL "api" OR name STREQUAL "server")
    add_dependencies(test_${name} vennick)
  endif()
  gtest_discover_tests(test_${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
endfunction()
