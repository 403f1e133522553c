# The R-free core of the package: its sources, and the header-only parts of
# RcppParallel it builds on (worker base class, TinyThread++ loop), which come
# from the installed R package. The one list of the core sources, shared by
# the unit tests, the fuzz target and the benchmark harness.
if(NOT RCPPPARALLEL_INCLUDE)
  execute_process(
    COMMAND Rscript -e "cat(system.file('include', package = 'RcppParallel'))"
    OUTPUT_VARIABLE RCPPPARALLEL_INCLUDE
    OUTPUT_STRIP_TRAILING_WHITESPACE)
endif()
if(NOT EXISTS "${RCPPPARALLEL_INCLUDE}/RcppParallel/Common.h")
  message(FATAL_ERROR "RcppParallel headers not found (set RCPPPARALLEL_INCLUDE)")
endif()

set(QUORVALE_SRC ${CMAKE_CURRENT_LIST_DIR}/../../src)
set(QUORVALE_CORE_SOURCES
  ${QUORVALE_SRC}/ternary_codes.cpp
  ${QUORVALE_SRC}/run_setup.cpp
  ${QUORVALE_SRC}/kernel_input.cpp
  ${QUORVALE_SRC}/step_tables.cpp
  ${QUORVALE_SRC}/geomorphon_worker.cpp
  ${QUORVALE_SRC}/geomorphon_fast.cpp
  ${QUORVALE_SRC}/lane_paths.cpp
  ${QUORVALE_SRC}/lanes_avx2.cpp
  ${QUORVALE_SRC}/lanes_avx512.cpp)
