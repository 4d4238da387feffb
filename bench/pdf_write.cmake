pagino_bench(bench_pdf_write pdf_write.cpp)
add_executable(make_inputs make_inputs.cpp)
target_link_libraries(make_inputs PRIVATE PNG::PNG JPEG::JPEG)
pagino_bench(png_floor png_floor.cpp)
