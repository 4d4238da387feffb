pagino_fuzz(tiff_decode tiff_decode.cpp SEEDS fuzz/seeds/tiff_decode)
