/*
 * Builds the reply to a basic-support property query, sized to whatever buffer the caller gives.
 * MembersSize first totals the bytes of the declared members lists and decides whether they can be
 * sent at all. ReplyBasicSupport then picks one of four replies: the size alone, the access flags
 * alone, the bare description, or the description followed by each members header and its members.
 * The item overload derives the access flags from which handlers the item sets and forwards to the
 * flag-taking overload.
 */
#include "platform/ks/PropertySupport.h"

#include <cstring>

namespace kv::ks {

namespace {

// The bytes the members lists take after the description; nothing when the declared values are
// not walkable (a list without members, or sizes beyond a reply).
bool MembersSize(const KSPROPERTY_VALUES* values, ULONGLONG* size) {
    *size = 0;
    // Absent values or a zero list count is not a fault: the description goes out with no members
    // and a size of 0.
    if (values == nullptr || values->MembersListCount == 0) {
        return true;
    }
    // A positive count with no list array cannot be walked, so the caller falls back to sending no
    // values.
    if (values->MembersList == nullptr) {
        return false;
    }
    for (ULONG i = 0; i < values->MembersListCount; ++i) {
        const KSPROPERTY_MEMBERSLIST& list = values->MembersList[i];
        // A list that claims member bytes but has no buffer would make the later copy read through
        // null.
        if (list.MembersHeader.MembersSize != 0 && list.Members == nullptr) {
            return false;
        }
        *size += sizeof(KSPROPERTY_MEMBERSHEADER) + list.MembersHeader.MembersSize;
    }
    // Keeps the description plus every list within a ULONG, so the cast in ReplyBasicSupport
    // cannot wrap.
    return *size <= 0xFFFFFFFFull - sizeof(KSPROPERTY_DESCRIPTION);
}

}  // namespace

NTSTATUS ReplyBasicSupport(const KSPROPERTY_ITEM& item, void* data, ULONG dataLength, ULONG* returned) {
    ULONG access = KSPROPERTY_TYPE_BASICSUPPORT;
    // For example, an item with only a get handler reports BASICSUPPORT | GET.
    access |= item.GetPropertyHandler != nullptr ? KSPROPERTY_TYPE_GET : 0;
    access |= item.SetPropertyHandler != nullptr ? KSPROPERTY_TYPE_SET : 0;
    return ReplyBasicSupport(access, item.Values, data, dataLength, returned);
}

NTSTATUS ReplyBasicSupport(ULONG access, const KSPROPERTY_VALUES* values, void* data, ULONG dataLength,
                           ULONG* returned) {
    ULONGLONG members = 0;
    // Unwalkable values still get a reply: a description naming the General set, with no members.
    if (!MembersSize(values, &members)) {
        values = nullptr;
        members = 0;
    }
    // MembersSize bounded members, so this sum fits in a ULONG.
    const ULONG full = static_cast<ULONG>(sizeof(KSPROPERTY_DESCRIPTION) + members);
    // A zero-length buffer is a size query.
    if (dataLength == 0) {
        *returned = full;
        return STATUS_BUFFER_OVERFLOW;
    }
    if (dataLength < sizeof(ULONG)) {
        *returned = sizeof(ULONG);
        return STATUS_BUFFER_TOO_SMALL;
    }
    // Four bytes up to just short of a description hold the access flags alone.
    if (dataLength < sizeof(KSPROPERTY_DESCRIPTION)) {
        std::memcpy(data, &access, sizeof(access));
        *returned = sizeof(ULONG);
        return STATUS_SUCCESS;
    }
    KSPROPERTY_DESCRIPTION description{};
    description.AccessFlags = access;
    description.DescriptionSize = full;
    if (values != nullptr) {
        description.PropTypeSet = values->PropTypeSet;
        description.MembersListCount = values->MembersListCount;
    } else {
        description.PropTypeSet.Set = KSPROPTYPESETID_General;
    }
    std::memcpy(data, &description, sizeof(description));
    // The description fits but not every list: the caller learns the full size from
    // DescriptionSize, and only the description's bytes count as returned.
    if (dataLength < full) {
        *returned = sizeof(KSPROPERTY_DESCRIPTION);
        return STATUS_SUCCESS;
    }
    auto* out = static_cast<UCHAR*>(data) + sizeof(description);
    // Lists go out in declared order, each header directly followed by its members; null values
    // skip the loop.
    for (ULONG i = 0; values != nullptr && i < values->MembersListCount; ++i) {
        const KSPROPERTY_MEMBERSLIST& list = values->MembersList[i];
        std::memcpy(out, &list.MembersHeader, sizeof(list.MembersHeader));
        out += sizeof(list.MembersHeader);
        if (list.MembersHeader.MembersSize != 0) {
            std::memcpy(out, list.Members, list.MembersHeader.MembersSize);
            out += list.MembersHeader.MembersSize;
        }
    }
    *returned = full;
    return STATUS_SUCCESS;
}

}  // namespace kv::ks
