pagino_fuzz(jp2_read jp2_read.cpp SEEDS fuzz/seeds/jp2_read)
