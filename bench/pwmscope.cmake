# The plotter's headless replay speed; included by bench/CMakeLists.txt.
add_executable(pwmscope_bench ${CMAKE_CURRENT_LIST_DIR}/pwmscope_bench.cc)
target_link_libraries(pwmscope_bench PRIVATE pwmscope_model kit_test_support benchmark::benchmark
                      benchmark::benchmark_main)

# Drawing a pty live at 100,000 bytes a second; a plain program that prints its figures.
# With --windows it feeds the Windows build's drawing side under wine instead.
add_executable(pwmscope_live_bench ${CMAKE_CURRENT_LIST_DIR}/pwmscope_live_bench.cc
               ${CMAKE_CURRENT_LIST_DIR}/live_bench_drawing.cc)
target_link_libraries(pwmscope_live_bench PRIVATE pwmscope_port)
target_compile_definitions(pwmscope_live_bench PRIVATE KIT_SOURCE_ROOT="${PROJECT_SOURCE_DIR}")
