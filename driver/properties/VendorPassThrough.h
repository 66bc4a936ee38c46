// Handlers of the maintenance range kept apart for their size: the vendor-request pass-through
// (request and pending response) and the OSD picture slots.
#pragma once

#include "platform/ks/KsProperty.h"

// A CUSTOM_VENDOR_REQUEST: a vendor request to the device, a start, or the capture reference.
NTSTATUS SetVendorPassThrough(IRP* pIrp, KSIDENTIFIER* pRequest, PVOID pData);
// A CUSTOM_VENDOR_RESPONSE: the pending response, or the caller's Size bytes zeroed.
NTSTATUS GetVendorResponse(IRP* pIrp, KSIDENTIFIER* pRequest, PVOID pData);

// OSD picture slots of the filter's channel: the parameters (CUSTOM_OSD_PICTURE_RECORD) and the
// four 16-byte pieces of the picture path.
NTSTATUS GetOsdPicture(IRP* pIrp, KSIDENTIFIER* pRequest, PVOID pData);
NTSTATUS SetOsdPicture(IRP* pIrp, KSIDENTIFIER* pRequest, PVOID pData);
template <unsigned Piece>
NTSTATUS SetOsdPicturePath(IRP* pIrp, KSIDENTIFIER* pRequest, PVOID pData);
