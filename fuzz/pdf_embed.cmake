pagino_fuzz(pdf_embed pdf_embed.cpp SEEDS tests/corpus/jpeg fuzz/seeds/pdf_embed)
