# The part decoder is all it runs.
set(TAVRIK_BENCH_LINKS tavrik_core)
