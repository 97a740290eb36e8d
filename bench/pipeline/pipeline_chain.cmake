# The synchronous receive chain and the simulated stream it is fed with, shared by the pipeline
# benchmarks and the allocation test (either may be built without the other).
include_guard(GLOBAL)
add_library(tamor_pipeline_chain STATIC
  ${PROJECT_SOURCE_DIR}/bench/pipeline/pipeline_chain.cpp
  ${PROJECT_SOURCE_DIR}/bench/pipeline/pipeline_stream.cpp)
target_include_directories(tamor_pipeline_chain PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(tamor_pipeline_chain PUBLIC
  tamor_rx_analyser_core tamor_rx_decryption_core tamor_rx_fec_core tamor_rx_media tamor_testsupport)
