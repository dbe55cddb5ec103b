# Helpers shared by the source, test and benchmark folders.

# A core library: every .cpp of the folder except the windows that live there,
# which are named in brevilo_window_files (paths relative to src/).
function(brevilo_core_library name dir)
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*.cpp)
  foreach(window ${brevilo_window_files})
    list(REMOVE_ITEM sources ${CMAKE_CURRENT_SOURCE_DIR}/${window})
  endforeach()
  if(sources)
    add_library(${name} STATIC ${sources})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${name} PUBLIC ${ARGN})
  else()
    # Nothing built here yet: keep the name usable by its dependants.
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${name} INTERFACE ${ARGN})
  endif()
endfunction()

# One test program, named <folder>_<stem> after its file <folder>/<stem>.cpp.
function(brevilo_test folder stem)
  set(target ${folder}_${stem})
  add_executable(${target} ${CMAKE_CURRENT_SOURCE_DIR}/${folder}/${stem}.cpp)
  target_link_libraries(${target} PRIVATE ${ARGN} GTest::gtest GTest::gmock GTest::gtest_main)
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_compile_definitions(${target} PRIVATE
    BREVILO_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    BREVILO_BINARY_DIR="${PROJECT_BINARY_DIR}")
  add_test(NAME ${target} COMMAND ${target})
  set_tests_properties(${target} PROPERTIES LABELS ${folder} TIMEOUT 600)
endfunction()

# One test program per test file, so a failing file shows by name in CTest.
function(brevilo_test_folder folder)
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${folder}/*_test.cpp)
  foreach(test ${tests})
    get_filename_component(stem ${test} NAME_WE)
    brevilo_test(${folder} ${stem} ${ARGN})
  endforeach()
endfunction()
