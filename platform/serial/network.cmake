# The network line (serial device servers), a target of its own: only what
# links it needs Qt Network.
add_library(lcdrx_network STATIC
    ${CMAKE_SOURCE_DIR}/platform/serial/NetworkLine.cpp ${CMAKE_SOURCE_DIR}/platform/serial/NetworkLine.h
    ${CMAKE_SOURCE_DIR}/platform/serial/SocketDrop.h
    ${CMAKE_SOURCE_DIR}/platform/serial/SocketDrop_${LCDRX_PLATFORM}.cpp)
target_include_directories(lcdrx_network PUBLIC ${CMAKE_SOURCE_DIR}/platform)
target_link_libraries(lcdrx_network PUBLIC Qt6::Core Qt6::Network)
if(WIN32)
    target_link_libraries(lcdrx_network PRIVATE ws2_32)
endif()
