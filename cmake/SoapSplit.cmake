# Run at build time by qv_soapcpp2(... PARTS n) (cmake -DSOAPCPP2= -DOPTIONS=
# -DINPUT= -DDIR= -DPREFIX= -DFILES=a,b,... -P): soapcpp2 with its serialisers
# split over exactly the FILES the build was told of (PREFIXC_001.cpp...).
# soapcpp2 takes definitions per file (-fN, N >= 10), so a first run at -f10
# counts them to the ten; N rounds up, which makes as many files as asked or a
# few fewer, and the missing ones are written empty.
separate_arguments(OPTIONS UNIX_COMMAND "${OPTIONS}")
string(REPLACE "," ";" expected "${FILES}")
list(LENGTH expected parts)

# The counting run is quiet: its warnings are the real run's.
function(run_soapcpp2 per_file out)
  file(MAKE_DIRECTORY ${out})
  if(ARGN STREQUAL "QUIET")
    set(quiet OUTPUT_VARIABLE log ERROR_VARIABLE log)
  endif()
  execute_process(COMMAND ${SOAPCPP2} ${OPTIONS} -f${per_file} -d ${out} ${INPUT}
    RESULT_VARIABLE rc ${quiet})
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${log}soapcpp2 failed over ${INPUT}")
  endif()
endfunction()

set(probe ${DIR}/split-probe)
file(REMOVE_RECURSE ${probe})
run_soapcpp2(10 ${probe} QUIET)
file(GLOB tens ${probe}/${PREFIX}C_*.cpp)
file(REMOVE_RECURSE ${probe})
list(LENGTH tens tens)
math(EXPR per_file "(10 * ${tens} + ${parts} - 1) / ${parts}")
if(per_file LESS 10)
  set(per_file 10)
endif()

file(GLOB stale ${DIR}/${PREFIX}C_*.cpp)
if(stale)
  file(REMOVE ${stale})
endif()
run_soapcpp2(${per_file} ${DIR})

file(GLOB made ${DIR}/${PREFIX}C_*.cpp)
set(unexpected ${made})
list(REMOVE_ITEM unexpected ${expected})
if(unexpected)
  list(JOIN unexpected " " unexpected)
  message(FATAL_ERROR "soapcpp2 -f${per_file} made files the build does not know: ${unexpected}"
    " (expected at most ${parts} parts)")
endif()
foreach(part ${expected})
  if(NOT EXISTS ${part})
    file(WRITE ${part} "/* No serialisers fell to this part. */\n")
  endif()
endforeach()
