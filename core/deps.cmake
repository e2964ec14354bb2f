# Audio decoding (FFmpeg) and the FFT (FFTW3, single precision).
pkg_check_modules(TAVRIK_AV REQUIRED IMPORTED_TARGET libavformat libavcodec libavutil)
pkg_check_modules(TAVRIK_FFTW REQUIRED IMPORTED_TARGET fftw3f)
target_link_libraries(tavrik_core PRIVATE PkgConfig::TAVRIK_AV PkgConfig::TAVRIK_FFTW)
# Full Unicode case mapping for Resolume addresses and names.
pkg_check_modules(TAVRIK_ICU REQUIRED IMPORTED_TARGET icu-uc)
target_link_libraries(tavrik_core PRIVATE PkgConfig::TAVRIK_ICU)
