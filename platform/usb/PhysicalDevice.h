// The physical device object of a USB device: the bottom of the device stack, which takes the
// function driver's internal device-control requests and carries them out on a backend.
//
// IRP_MJ_INTERNAL_DEVICE_CONTROL:
//   IOCTL_INTERNAL_USB_SUBMIT_URB            descriptor reads (GET_DESCRIPTOR), configuration and
//       interface selection (SET_CONFIGURATION, SET_INTERFACE; the pipe handles and pipe
//       information come from the caller's configuration descriptor), pipe reset with stall
//       clearing (CLEAR_FEATURE(ENDPOINT_HALT) to the pipe's endpoint), vendor and class
//       requests as given. A request the device stalls completes with USBD_STATUS_STALL_PID and
//       STATUS_UNSUCCESSFUL; one it never answers stays pending until cancelled (then
//       USBD_STATUS_CANCELED and STATUS_CANCELLED).
//       Streaming: URB_FUNCTION_ISOCH_TRANSFER and URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER on IN
//       pipes are queued on the host controller's schedule and complete asynchronously on its
//       thread at DISPATCH_LEVEL (HostController.h has the rules and statuses);
//       URB_FUNCTION_ABORT_PIPE cancels what is queued on a pipe, and so does a new setting of the
//       pipe's interface or configuration.
//   IOCTL_INTERNAL_USB_GET_CONTROLLER_NAME   the backend's host controller name.
//   IOCTL_INTERNAL_USB_SUBMIT_IDLE_NOTIFICATION  selective suspend, see below.
// IRP_MJ_POWER / IRP_MN_SET_POWER (device power state): records the state the stack moved to;
//   the host passes the power IRPs of the stack down to here as the platform does.
//
// Idle notification: the request stays pending. Once no request has been in flight for
// kIdleDelay100ns of platform time, the callback runs once on the device's own worker thread
// (PASSIVE_LEVEL) while the request is still pending. The request completes with STATUS_CANCELLED
// when the driver cancels it or when the device returns to D0 from a lower power state, and with
// STATUS_DEVICE_NOT_CONNECTED when the device object is deleted, as every queued streaming
// transfer does. A second notification while one
// is pending fails with STATUS_DEVICE_BUSY. The idle callback must not cancel its own request.
#pragma once

#include <memory>
#include <string>

#include "platform/kernel/Io.h"
#include "platform/usb/Backend.h"

namespace kv::usb {

// Quiet time before the idle callback runs: 100 ms of platform time.
inline constexpr LONGLONG kIdleDelay100ns = 1'000'000;

// A new physical device object (StackSize 1) for the device behind `backend`. `instanceId` names
// the device instance (its registry store).
DEVICE_OBJECT* CreatePhysicalDeviceObject(std::shared_ptr<Backend> backend, const std::string& instanceId);

// Completes every request still pending with STATUS_DEVICE_NOT_CONNECTED, stops the device's
// worker and frees the object. Nothing may be sent to it afterwards.
void DeletePhysicalDeviceObject(DEVICE_OBJECT* physicalDeviceObject);

}  // namespace kv::usb
