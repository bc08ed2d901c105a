# zim_add_library(<name> [RECURSE] LIBS <libs...>)
# One static library per source folder, made of the folder's .cpp and .h files.
function(zim_add_library name)
  cmake_parse_arguments(ARG "RECURSE" "" "LIBS;EXCLUDE" ${ARGN})
  if(ARG_RECURSE)
    file(GLOB_RECURSE sources CONFIGURE_DEPENDS
         ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  else()
    file(GLOB sources CONFIGURE_DEPENDS
         ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  endif()
  foreach(ex ${ARG_EXCLUDE})
    list(FILTER sources EXCLUDE REGEX "${ex}")
  endforeach()
  set(compiled ${sources})
  list(FILTER compiled INCLUDE REGEX "\\.cpp$")
  if(NOT compiled)
    # A folder whose sources are not written yet, or that holds only
    # headers, still yields a library.
    file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/${name}_empty.cpp "// No compiled sources of its own.\n")
    list(APPEND sources ${CMAKE_CURRENT_BINARY_DIR}/${name}_empty.cpp)
  endif()
  add_library(${name} STATIC ${sources})
  # Each library links the ones below it whose symbols it uses; the graph
  # has no cycle (scripts/check-layers), so one pass of the linker suffices.
  target_link_libraries(${name} PUBLIC ${ARG_LIBS})
endfunction()

# zim_add_test(<tst_name> SOURCES <files...> LIBS <libs...>)
# A Qt Test executable registered with ctest under its own name. Each test runs
# in its own temporary program directory and offscreen; one that exits with
# ZIM_TEST_NOT_RUN_EXIT_CODE is shown as skipped.
function(zim_add_test name)
  cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE Qt5::Test ${ARG_LIBS})
  add_test(NAME ${name} COMMAND ${name})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  set_tests_properties(${name} PROPERTIES
    TIMEOUT ${ARG_TIMEOUT}
    SKIP_RETURN_CODE ${ZIM_TEST_NOT_RUN_EXIT_CODE}
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;XDG_RUNTIME_DIR=${ZIM_TEST_RUNTIME_DIR};ZIM_TEST_BINARY_DIR=${CMAKE_BINARY_DIR};ZIM_SERVER_EXE=$<TARGET_FILE:ZimStorageServer>")
endfunction()

# zim_add_tests_in_folder(LIBS <libs...>)
# Every tst_<name>.cpp of the calling folder becomes the test tst_<name>.
function(zim_add_tests_in_folder)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tst_*.cpp)
  file(GLOB helpers CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  foreach(t ${tests})
    get_filename_component(name ${t} NAME_WE)
    zim_add_test(${name} SOURCES ${t} ${helpers} LIBS zimtestsupport ${ARG_LIBS})
  endforeach()
endfunction()

# zim_tests_run_server(<tst_names...>)
# End-to-end tests that start the real server: it is built before them and
# its path is compiled in for a run by hand (ctest also hands it over in
# ZIM_SERVER_EXE).
function(zim_tests_run_server)
  foreach(test ${ARGN})
    if(TARGET ${test})
      add_dependencies(${test} ZimStorageServer)
      target_compile_definitions(${test} PRIVATE
        ZIM_TEST_SERVER_EXE="$<TARGET_FILE:ZimStorageServer>")
    endif()
  endforeach()
endfunction()
