pagino_fuzz(convert convert.cpp SEEDS fuzz/seeds/convert)
