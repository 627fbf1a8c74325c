# SPDX-License-Identifier: Apache-2.0
# Runs a Qt Test suite built as a Windows program through RUNNER (wine):
#   cmake -DRUNNER=... -DSUITE=tst_x.exe -DLOG=tst_x.txt -P windows_suite.cmake
# Under wine a Qt Test program prints nothing to a pipe, so the results go to
# LOG (-o LOG,txt) and are shown from there; the suite fails when the program
# does, or when the results end without their totals (it stopped half way).
file(REMOVE "${LOG}")
execute_process(COMMAND ${RUNNER} "${SUITE}" -o "${LOG},txt" RESULT_VARIABLE status)
if(EXISTS "${LOG}")
  file(READ "${LOG}" results)
else()
  set(results "")
endif()
message("${results}")
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${SUITE} ended with ${status}")
endif()
if(NOT results MATCHES "\nTotals: [0-9]+ passed, 0 failed")
  message(FATAL_ERROR "${SUITE} wrote no totals without failures to ${LOG}")
endif()
