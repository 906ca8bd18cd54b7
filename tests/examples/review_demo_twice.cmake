# Runs the review example twice on one fresh file database (WF_STORE), as `make demo`
# does on the default one: both runs must end with status 0, complete every task and
# print the audit file, and the second must find what the first made and add a second
# process. Called with -DDEMO=<program> -DWORK=<scratch directory>.

file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
set(ENV{WF_STORE} "${WORK}/demo.db")
set(ENV{ZELK_TMP_DIR} "${WORK}")

function(run_demo number expected_template)
  execute_process(COMMAND "${DEMO}" RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  message("---- run ${number}\n${out}${err}")
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "run ${number} ended with ${status}")
  endif()
  foreach(expected
          "template \"Demo Review\" ${expected_template}"
          "process \"Demo Review ${number}\" started"
          "site handler: "
          "audit file:")
    string(FIND "${out}" "${expected}" at)
    if(at EQUAL -1)
      message(FATAL_ERROR "run ${number} does not print \"${expected}\"")
    endif()
  endforeach()
  # Every task of the process is completed.
  string(REGEX MATCHALL "\ntask [^\n]*" tasks "${out}")
  list(LENGTH tasks count)
  if(NOT count EQUAL 6)
    message(FATAL_ERROR "run ${number} prints ${count} tasks, not 6")
  endif()
  foreach(task IN LISTS tasks)
    if(NOT task MATCHES " Completed$")
      message(FATAL_ERROR "run ${number}: ${task}")
    endif()
  endforeach()
endfunction()

run_demo(1 "built")
run_demo(2 "found")
# The program never closes the store: its normal end leaves it as one file at rest.
foreach(log "${WORK}/demo.db-wal" "${WORK}/demo.db-locks-wal")
  if(EXISTS "${log}")
    message(FATAL_ERROR "the store's log ${log} is left after a normal end")
  endif()
endforeach()
file(REMOVE_RECURSE "${WORK}")
