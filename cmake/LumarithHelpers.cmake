# lm_mark_device_sources(SOURCES...)
# In the GPU build, nvcc compiles the sources that hold device code or include Thrust (whose device
# system is CUDA there); the host compiler keeps the rest. The stand-in build compiles all as C++.
function(lm_mark_device_sources)
  if(NOT LUMARITH_GPU)
    return()
  endif()
  foreach(source ${ARGN})
    file(STRINGS ${source} device_code
      REGEX "#include <thrust/|#include <Lumarith/SlCache/LmCacheManagerResources\\.h>|__global__|__device__|__constant__")
    if(device_code)
      set_source_files_properties(${source} PROPERTIES LANGUAGE CUDA)
    endif()
  endforeach()
endfunction()

# lm_drop_stand_in_sources(VARIABLE)
# In the GPU build, removes from the list in VARIABLE the sources that drive the host stand-ins through
# their control headers: they test the stand-ins, or need a device the stand-in emulates, and neither
# exists there. Everything else runs against the real runtime.
function(lm_drop_stand_in_sources variable)
  if(NOT LUMARITH_GPU)
    return()
  endif()
  set(kept)
  foreach(source ${${variable}})
    file(STRINGS ${source} control REGEX "#include <(LmCudaHostControl|LmCudppHostControl)\\.h>|LmCudppLeakCheck\\.h")
    if(NOT control)
      list(APPEND kept ${source})
    endif()
  endforeach()
  set(${variable} ${kept} PARENT_SCOPE)
endfunction()

# lm_add_library(NAME DIR)
# A shared library built from every source under DIR, with a generated export header
# <DIR>/<NAME>Export.h and its headers installed under include/DIR. Headers in an "Implementation"
# folder are the library's private ones and are not installed.
function(lm_add_library name dir)
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${dir}/*.cpp)
  if(NOT sources)
    # A library folder with no class yet still yields a target, so dependents configure.
    set(sources ${PROJECT_BINARY_DIR}/generated/${name}Empty.cpp)
    file(WRITE ${sources} "")
  endif()
  lm_mark_device_sources(${sources})
  add_library(${name} SHARED ${sources})
  add_library(Lumarith::${name} ALIAS ${name})
  string(TOUPPER ${name} upper)
  generate_export_header(${name}
    BASE_NAME ${upper}
    EXPORT_FILE_NAME ${PROJECT_BINARY_DIR}/generated/${dir}/${name}Export.h)
  target_include_directories(${name} PUBLIC
    $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}>
    $<BUILD_INTERFACE:${PROJECT_BINARY_DIR}/generated>
    $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
  set_target_properties(${name} PROPERTIES VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR})
  install(TARGETS ${name} EXPORT LumarithTargets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/${dir}/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/${dir}
    FILES_MATCHING PATTERN "*.h" PATTERN "*.hpp" PATTERN "*.inl"
    PATTERN "Implementation" EXCLUDE
    # The MPI build's headers: their library installs them when it builds their classes.
    PATTERN "LmMpi*.h" EXCLUDE)
  install(FILES ${PROJECT_BINARY_DIR}/generated/${dir}/${name}Export.h
    DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/${dir})
endfunction()

# lm_add_test_program(NAME DIR LIBS...)
# One GoogleTest program from every source under tests/DIR (tests and their local helpers). Test suites whose name
# contains "GLTest" need an OpenGL context and get the CTest label "gl".
function(lm_add_test_program name dir)
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/${dir}/*.cpp)
  lm_drop_stand_in_sources(sources)
  if(NOT sources)
    return()
  endif()
  lm_mark_device_sources(${sources})
  add_executable(${name} ${sources})
  target_link_libraries(${name} PRIVATE ${ARGN} LmTestSupport GTest::gtest GTest::gmock GTest::gtest_main)
  gtest_discover_tests(${name}
    TEST_FILTER "*GLTest*"
    PROPERTIES LABELS gl ENVIRONMENT "LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/support/lsan.supp"
    DISCOVERY_TIMEOUT 60)
  gtest_discover_tests(${name}
    TEST_FILTER "-*GLTest*"
    PROPERTIES ENVIRONMENT "LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/support/lsan.supp"
    DISCOVERY_TIMEOUT 60)
endfunction()
