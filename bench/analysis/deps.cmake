# The Queen Mary beat and bar tracker, the reference the analysis is timed against.
find_library(TAVRIK_QM_DSP qm-dsp REQUIRED)
target_link_libraries(tavrik_bench_analysis PRIVATE ${TAVRIK_QM_DSP})
target_include_directories(tavrik_bench_analysis SYSTEM PRIVATE /usr/include/qm-dsp)
