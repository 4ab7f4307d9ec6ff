find_package(Threads REQUIRED)

# Warnings as errors on our own code (not on third-party headers).
function(kepdmx_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Werror)
endfunction()
