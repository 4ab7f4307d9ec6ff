# cmake -DBUILD_DIR= -DCONSUMER_DIR= -DWORK_DIR= [-DCONSUMER_FLAGS=] [-DCONSUMER_COMPILER=]
#   -P install_and_consume.cmake
set(prefix ${WORK_DIR}/prefix)
file(REMOVE_RECURSE ${WORK_DIR})

function(run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${what} failed (${result}):\n${out}\n${err}")
  endif()
  set(output "${out}" PARENT_SCOPE)
endfunction()

run("install" ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})
include(GNUInstallDirs)
foreach(file
    ${CMAKE_INSTALL_BINDIR}/dmxhost
    ${CMAKE_INSTALL_LIBDIR}/libkepdmx.so
    ${CMAKE_INSTALL_LIBDIR}/libkepdmx33.so
    ${CMAKE_INSTALL_INCLUDEDIR}/kepdmx/dmx.h
    ${CMAKE_INSTALL_INCLUDEDIR}/kepdmx33/kepdmx33.h
    ${CMAKE_INSTALL_LIBDIR}/cmake/kepdmx/kepdmxConfig.cmake
    ${CMAKE_INSTALL_LIBDIR}/cmake/kepdmx/kepdmxConfigVersion.cmake
    ${CMAKE_INSTALL_LIBDIR}/pkgconfig/kepdmx.pc)
  if(NOT EXISTS ${prefix}/${file})
    message(FATAL_ERROR "not installed: ${file}")
  endif()
endforeach()

set(compiler "")
if(CONSUMER_COMPILER)
  list(APPEND compiler "-DCMAKE_CXX_COMPILER=${CONSUMER_COMPILER}")
endif()
if(CONSUMER_C_COMPILER)
  list(APPEND compiler "-DCMAKE_C_COMPILER=${CONSUMER_C_COMPILER}")
endif()
run("configuring the consumers" ${CMAKE_COMMAND} -S ${CONSUMER_DIR} -B ${WORK_DIR}/build
    -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_BUILD_TYPE=RelWithDebInfo
    ${compiler}
    "-DCMAKE_CXX_FLAGS=${CONSUMER_FLAGS}" "-DCMAKE_EXE_LINKER_FLAGS=${CONSUMER_FLAGS}")
run("building the consumers" ${CMAKE_COMMAND} --build ${WORK_DIR}/build)

# Each finds the cards of the driver library's default rig: the installed
# control loads the installed libkepdmx33.so by name.
foreach(consumer consumer_cmake consumer_pkgconfig)
  run(${consumer} ${CMAKE_COMMAND} -E env --unset=KEPDMX33_CONFIG ${WORK_DIR}/build/${consumer})
  if(NOT output MATCHES "2 universes")
    message(FATAL_ERROR "${consumer} printed:\n${output}")
  endif()
endforeach()

# The examples: C through kepdmx-c.pc, C++ through the package, and Python with
# Debian's python3 against the installed module. Each runs a chase and reads
# back what the virtual cards sent.
if(EXAMPLES_DIR)
  run("configuring the examples" ${CMAKE_COMMAND} -S ${EXAMPLES_DIR} -B ${WORK_DIR}/examples
      -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_BUILD_TYPE=RelWithDebInfo ${compiler}
      "-DCMAKE_C_FLAGS=${CONSUMER_FLAGS}" "-DCMAKE_CXX_FLAGS=${CONSUMER_FLAGS}"
      "-DCMAKE_EXE_LINKER_FLAGS=${CONSUMER_FLAGS}")
  run("building the examples" ${CMAKE_COMMAND} --build ${WORK_DIR}/examples)
  set(examples ${WORK_DIR}/examples/chase_c ${WORK_DIR}/examples/chase_cpp)
  foreach(example ${examples})
    run(${example} ${CMAKE_COMMAND} -E env --unset=KEPDMX33_CONFIG ${example})
    if(NOT output MATCHES "chase: ok")
      message(FATAL_ERROR "${example} printed:\n${output}")
    endif()
  endforeach()
  if(PYTHON_DIR)
    run("the Python example" ${CMAKE_COMMAND} -E env --unset=KEPDMX33_CONFIG
        PYTHONPATH=${prefix}/${PYTHON_DIR} /usr/bin/python3 ${EXAMPLES_DIR}/python/chase.py)
    if(NOT output MATCHES "chase: ok")
      message(FATAL_ERROR "the Python example printed:\n${output}")
    endif()
  endif()
endif()

file(WRITE ${WORK_DIR}/script.txt "FindCards\nDeviceAdr 1\n")
run("installed dmxhost" ${CMAKE_COMMAND} -E env --unset=KEPDMX33_CONFIG
    ${prefix}/${CMAKE_INSTALL_BINDIR}/dmxhost --script ${WORK_DIR}/script.txt)
if(NOT output MATCHES "\n288\n")
  message(FATAL_ERROR "the installed dmxhost printed:\n${output}")
endif()
file(REMOVE_RECURSE ${WORK_DIR})
