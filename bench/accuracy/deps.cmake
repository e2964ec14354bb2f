# The Queen Mary beat and bar tracker, the reference the beats are scored beside.
find_library(TAVRIK_QM_DSP qm-dsp REQUIRED)
target_link_libraries(tavrik_bench_accuracy PRIVATE ${TAVRIK_QM_DSP})
target_include_directories(tavrik_bench_accuracy SYSTEM PRIVATE /usr/include/qm-dsp)
# The analysis and the decoder are all it runs: the tuning loop builds it quickly.
set(TAVRIK_BENCH_LINKS tavrik_core)
