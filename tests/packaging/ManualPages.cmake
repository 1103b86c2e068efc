# The manual pages pass mandoc's lint without a word, and every option each program's --help
# prints is in its page.
include(${CMAKE_CURRENT_LIST_DIR}/Layout.cmake)

foreach(program ${PROGRAMS})
  get_filename_component(name ${program} NAME)
  set(page ${PAGES}/${name}.1)
  # In the pages' folder, a page's references to the other one are found.
  execute_process(COMMAND ${MANDOC} -T lint ${name}.1 WORKING_DIRECTORY ${PAGES}
                  RESULT_VARIABLE status OUTPUT_VARIABLE said ERROR_VARIABLE said)
  if(NOT status EQUAL 0 OR NOT said STREQUAL "")
    message(FATAL_ERROR "mandoc -T lint ${name}.1: exit status ${status}\n${said}")
  endif()

  execute_process(COMMAND ${MANDOC} -T ascii ${page} OUTPUT_VARIABLE text RESULT_VARIABLE status)
  # Bold and underlined letters come as overstrikes: a letter or _, a backspace, the letter.
  string(ASCII 8 backspace)
  string(REGEX REPLACE ".${backspace}" "" text "${text}")
  execute_process(COMMAND ${program} --help OUTPUT_VARIABLE help RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${name} --help: exit status ${status}")
  endif()
  # An option stands after a blank, a bracket, a bar or a comma: not "-decode" of a name. (A
  # bracket in a list item would hold the list's items together, so brackets go first.)
  string(REGEX REPLACE "[][|,()]" " " help "${help}")
  string(REGEX MATCHALL "(^|[ \n\t])--?[a-z][a-z0-9-]*" options "${help}")
  list(TRANSFORM options REPLACE "^[^-]" "")
  list(REMOVE_DUPLICATES options)
  list(LENGTH options count)
  if(count LESS 2)
    message(FATAL_ERROR "${name} --help names no options:\n${help}")
  endif()
  foreach(option ${options})
    if(NOT text MATCHES "(^|[^a-z-])${option}([^a-z0-9-]|$)")
      message(FATAL_ERROR "${name}.1 does not describe ${option}, which --help names")
    endif()
  endforeach()
endforeach()
