# The inputs of bench/formats.py, written through libtiff.
find_package(TIFF REQUIRED)
pagino_bench(make_format_inputs make_format_inputs.cpp)
target_link_libraries(make_format_inputs PRIVATE TIFF::TIFF)
