pagino_fuzz(png_decode png_decode.cpp SEEDS tests/corpus/pngsuite fuzz/seeds/png_decode)
