find_package(Threads REQUIRED)

# Warnings on our own code (not on third-party headers); errors with KEPDMX_WERROR.
function(kepdmx_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic)
  if(KEPDMX_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
  # clang checks the lock rules: members GUARDED_BY a mutex, functions that
  # REQUIRES one (see sync/include/kepdmx_sync/mutex.h).
  if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    target_compile_options(${target} PRIVATE -Wthread-safety)
  endif()
endfunction()
