pagino_fuzz(inflate_diff inflate_diff.cpp SEEDS tests/corpus/deflate)
