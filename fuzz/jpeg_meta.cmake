pagino_fuzz(jpeg_meta jpeg_meta.cpp SEEDS fuzz/seeds/jpeg_meta tests/corpus/jpeg-seeds)
