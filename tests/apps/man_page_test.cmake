# cmake -DPAGE=dmxhost.1 [-DGROFF=groff] -P man_page_test.cmake: the built
# manual page is a man(7) page of section 1, and groff renders it without a
# warning, with its sections.
if(NOT EXISTS ${PAGE})
  message(FATAL_ERROR "${PAGE}: not built")
endif()
file(STRINGS ${PAGE} head LIMIT_COUNT 12)
string(REPLACE ";" "\n" head "${head}")
if(NOT head MATCHES "\n\\.TH \"dmxhost\" \"1\"")
  message(FATAL_ERROR "${PAGE}: no .TH line of dmxhost(1) in\n${head}")
endif()
if(NOT GROFF)
  message(STATUS "groff not found: the page is not rendered")
  return()
endif()
# -P-cbou: plain text, no escape sequences, bold or underlining.
execute_process(COMMAND ${GROFF} -man -Tutf8 -ww -P-cbou ${PAGE}
                OUTPUT_VARIABLE text ERROR_VARIABLE warnings RESULT_VARIABLE result)
if(NOT result EQUAL 0 OR NOT warnings STREQUAL "")
  message(FATAL_ERROR "groff ${PAGE}: status ${result}\n${warnings}")
endif()
foreach(section NAME SYNOPSIS DESCRIPTION OPTIONS COMMANDS FILES ENVIRONMENT "EXIT STATUS"
        EXAMPLES)
  if(NOT text MATCHES "\n${section}\n")
    message(FATAL_ERROR "${PAGE}: no section ${section} in\n${text}")
  endif()
endforeach()
