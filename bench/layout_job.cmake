# Linked as the tool is, so that the two start alike.
add_executable(layout_job layout_job.cpp)
target_link_libraries(layout_job PRIVATE pagino_static)
target_link_options(layout_job PRIVATE -static-libstdc++ -static-libgcc)
