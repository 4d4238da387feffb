pagino_fuzz(jpeg_decode jpeg_decode.cpp
  SEEDS tests/corpus/jpeg tests/corpus/jpeg-seeds tests/corpus/jpeg-regressions)
