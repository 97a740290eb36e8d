# The USB adaptor plug-in libOv_PTP_USB.so: the device connection over the USB transport and the
# nine exported entries. It exports those entries and the whole utility library, nothing else of
# its own; libusb-1.0 is loaded at run time only.

add_library(ptp_usb_connection STATIC
  DeviceConnectionPTP.cpp
  DeviceConnectionPTP_Operations.cpp
  DeviceConnectionPTP_Transfers.cpp)
set_target_properties(ptp_usb_connection PROPERTIES POSITION_INDEPENDENT_CODE ON
  CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
target_link_libraries(ptp_usb_connection PUBLIC ptp_usb adaptor_common)

# The plug-in as `target`, written to `dir`. Further arguments are sources linked ahead of the
# adaptor's archives, where a test build puts a clock of its own.
function(usb_adaptor_plugin target dir)
  add_library(${target} SHARED ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/MdaAdaptor.cpp ${ARGN})
  set_target_properties(${target} PROPERTIES OUTPUT_NAME Ov_PTP_USB
    LIBRARY_OUTPUT_DIRECTORY ${dir}
    CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  target_link_libraries(${target} PRIVATE ptp_usb_connection)
  xp_link_whole(${target})
  # Whatever the standard library instantiates inside the adaptor's own archives stays inside.
  target_link_options(${target} PRIVATE -Wl,--no-undefined
    -Wl,--exclude-libs,libptp_usb.a:libptp_usb_connection.a:libadaptor_common.a)
endfunction()

usb_adaptor_plugin(Ov_PTP_USB ${CMAKE_BINARY_DIR}/adaptors)
