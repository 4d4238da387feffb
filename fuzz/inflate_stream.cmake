pagino_fuzz(inflate_stream inflate_stream.cpp SEEDS tests/corpus/deflate)
