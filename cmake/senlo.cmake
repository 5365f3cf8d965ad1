# senlo_library(NAME SRCS ... [DEPS ...] [PRIVATE_DEPS ...])
# One library per package directory: target senlo_NAME, alias senlo::NAME. Headers are
# included by their path from the repository root.
function(senlo_library name)
  cmake_parse_arguments(ARG "" "" "SRCS;DEPS;PRIVATE_DEPS" ${ARGN})
  if(ARG_SRCS)
    add_library(senlo_${name} STATIC ${ARG_SRCS})
    target_include_directories(senlo_${name} PUBLIC ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR})
    target_link_libraries(senlo_${name} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
  else()
    add_library(senlo_${name} INTERFACE)
    target_include_directories(senlo_${name} INTERFACE ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR})
    target_link_libraries(senlo_${name} INTERFACE ${ARG_DEPS})
  endif()
  add_library(senlo::${name} ALIAS senlo_${name})
endfunction()

# senlo_test(NAME SRCS ... [DEPS ...] [LABELS ...] [TIMEOUT seconds]): one GoogleTest binary registered
# with CTest. Its cases carry the label NAME besides LABELS, so `ctest -L` selects the cases of chosen
# binaries; TIMEOUT replaces the run's default limit for them.
function(senlo_test name)
  cmake_parse_arguments(ARG "" "TIMEOUT" "SRCS;DEPS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SRCS})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} senlo::testing GTest::gmock GTest::gtest_main)
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST
    PROPERTIES ENVIRONMENT "SENLO_TESTDATA=${PROJECT_SOURCE_DIR}/tests/fixtures")
  # Labels and the limit are set by a script CTest runs after discovery: discovery flattens its
  # PROPERTIES into one list, which drops every label but the first and misreads what follows.
  set(labels "${name};${ARG_LABELS}")
  set(props "LABELS \"${labels}\"")
  if(ARG_TIMEOUT)
    string(APPEND props " TIMEOUT ${ARG_TIMEOUT}")
  endif()
  set(script "${CMAKE_CURRENT_BINARY_DIR}/${name}_properties.cmake")
  file(WRITE ${script} "if(${name}_TESTS)\n  set_tests_properties(\${${name}_TESTS} PROPERTIES ${props})\nendif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${script})
endfunction()

find_package(GTest REQUIRED)
include(GoogleTest)
find_package(Threads REQUIRED)

# Adds every direct subdirectory that has a CMakeLists.txt, in name order, so a new package
# directory needs no edit of its parent.
function(senlo_add_subdirectories)
  file(GLOB children LIST_DIRECTORIES true CONFIGURE_DEPENDS RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT children)
  foreach(child IN LISTS children)
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()
