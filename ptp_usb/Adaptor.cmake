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

add_library(Ov_PTP_USB SHARED MdaAdaptor.cpp)
set_target_properties(Ov_PTP_USB PROPERTIES OUTPUT_NAME Ov_PTP_USB
  LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/adaptors
  CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
target_link_libraries(Ov_PTP_USB PRIVATE ptp_usb_connection)
xp_link_whole(Ov_PTP_USB)
# Whatever the standard library instantiates inside the adaptor's own archives stays inside.
target_link_options(Ov_PTP_USB PRIVATE -Wl,--no-undefined
  -Wl,--exclude-libs,libptp_usb.a:libptp_usb_connection.a:libadaptor_common.a)
