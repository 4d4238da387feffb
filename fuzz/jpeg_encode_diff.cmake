pagino_fuzz(jpeg_encode_diff jpeg_encode_diff.cpp SEEDS fuzz/seeds/encode fuzz/seeds/jpeg_encode_diff)
