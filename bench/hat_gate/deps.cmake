# The analysis and the decoder are all it runs.
set(TAVRIK_BENCH_LINKS tavrik_core)
