find_package(Threads REQUIRED)

# Warnings as errors on our own code (not on third-party headers).
function(kepdmx_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Werror)
  # clang checks the lock rules: members GUARDED_BY a mutex, functions that
  # REQUIRES one (see sync/include/kepdmx_sync/mutex.h).
  if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    target_compile_options(${target} PRIVATE -Wthread-safety)
  endif()
endfunction()
