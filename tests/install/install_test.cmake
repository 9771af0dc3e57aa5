# Installs the built library into a scratch prefix, then builds and runs a
# consumer against it. Arguments: BUILD_DIR, SOURCE_DIR, SCRATCH, TOOLCHAIN,
# COMPILER and SANITIZE (the consumer is built as the library was: a
# sanitized library needs its runtime in the program that loads it).
file(REMOVE_RECURSE ${SCRATCH})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${SCRATCH}/prefix
                RESULT_VARIABLE rc)
if(rc)
  message(FATAL_ERROR "install failed")
endif()
set(toolchain_arg)
if(TOOLCHAIN)
  set(toolchain_arg -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN})
endif()
set(compiler_args)
if(COMPILER)
  list(APPEND compiler_args -DCMAKE_CXX_COMPILER=${COMPILER})
endif()
if(SANITIZE)
  list(APPEND compiler_args -DCMAKE_CXX_FLAGS=-fsanitize=${SANITIZE}
       -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=${SANITIZE})
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${SCRATCH}/build
                -DCMAKE_PREFIX_PATH=${SCRATCH}/prefix ${toolchain_arg}
                ${compiler_args}
                RESULT_VARIABLE rc)
if(rc)
  message(FATAL_ERROR "consumer configure failed")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build ${SCRATCH}/build RESULT_VARIABLE rc)
if(rc)
  message(FATAL_ERROR "consumer build failed")
endif()
foreach(exe consumer consumer_pc)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env
                  LD_LIBRARY_PATH=${SCRATCH}/prefix/lib ${SCRATCH}/build/${exe}
                  RESULT_VARIABLE rc)
  if(rc)
    message(FATAL_ERROR "${exe} failed: ${rc}")
  endif()
endforeach()
