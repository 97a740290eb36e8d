// What the PTP/IP client needs of the device connection that embeds it: the killed mark, which
// another thread of the host raises to stop a connection that is being set up.
#pragma once

namespace ptpip {

class PtpIpOwner {
  public:
    virtual ~PtpIpOwner() = default;
    // True once the connection has been marked killed; callable from any thread.
    virtual bool predLoss() = 0;
};

}  // namespace ptpip
