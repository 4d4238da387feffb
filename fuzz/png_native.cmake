pagino_fuzz(png_native png_native.cpp SEEDS tests/corpus/pngsuite fuzz/seeds/png_decode fuzz/seeds/png_native)
