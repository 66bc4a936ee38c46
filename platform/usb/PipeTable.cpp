/*
 * Copies the interfaces and endpoints of a checked configuration descriptor into a
 * ConfigurationLayout, and keeps the handles of the selected configuration, its interfaces and
 * their open pipes. Activate installs a layout with a new configuration handle, Layout answers
 * only to that handle, and OpenInterface replaces one interface's pipes while filling the caller's
 * interface record. Activate and Deactivate empty both maps, so earlier handles stop resolving.
 */
#include "platform/usb/PipeTable.h"

#include <utility>

#include "platform/usb/Usbd.h"

namespace kv::usb {

USBD_STATUS ConfigurationLayout::Parse(USB_CONFIGURATION_DESCRIPTOR* descriptor,
                                       ConfigurationLayout* layout) {
    // A null descriptor is rejected before the check reads wTotalLength from it.
    if (descriptor == nullptr) {
        return USBD_STATUS_INVALID_PARAMETER;
    }
    const USBD_STATUS status =
        USBD_ValidateConfigurationDescriptor(descriptor, descriptor->wTotalLength, 3, nullptr, USBD_POOL_TAG);
    if (!USBD_SUCCESS(status)) {
        return status;
    }
    // The result is built in a local and moved into *layout only on success, so a failing check
    // leaves *layout untouched.
    ConfigurationLayout parsed;
    parsed.m_configurationValue = descriptor->bConfigurationValue;
    // The interface count is taken from bNumInterfaces, not from the interface descriptors found
    // below.
    parsed.m_interfaceCount = descriptor->bNumInterfaces;
    // The check above guarantees whole descriptors inside wTotalLength and endpoints only after
    // an interface descriptor.
    const auto* base = reinterpret_cast<const UCHAR*>(descriptor);
    // The walk starts after the configuration descriptor's own bLength bytes and steps by each
    // descriptor's bLength; descriptor types other than interface and endpoint are passed over.
    for (ULONG position = descriptor->bLength; position < descriptor->wTotalLength;
         position += base[position]) {
        const UCHAR type = base[position + 1];
        if (type == USB_INTERFACE_DESCRIPTOR_TYPE) {
            const auto* interface = reinterpret_cast<const USB_INTERFACE_DESCRIPTOR*>(base + position);
            SettingLayout setting;
            setting.interfaceNumber = interface->bInterfaceNumber;
            setting.alternateSetting = interface->bAlternateSetting;
            setting.interfaceClass = interface->bInterfaceClass;
            setting.interfaceSubClass = interface->bInterfaceSubClass;
            setting.interfaceProtocol = interface->bInterfaceProtocol;
            parsed.m_settings.push_back(std::move(setting));
        } else if (type == USB_ENDPOINT_DESCRIPTOR_TYPE) {
            const auto* endpoint = reinterpret_cast<const USB_ENDPOINT_DESCRIPTOR*>(base + position);
            // An endpoint joins the setting of the most recent interface descriptor.
            parsed.m_settings.back().endpoints.push_back(
                EndpointLayout{endpoint->bEndpointAddress, endpoint->bmAttributes, endpoint->wMaxPacketSize,
                               endpoint->bInterval});
        }
    }
    *layout = std::move(parsed);
    return USBD_STATUS_SUCCESS;
}

const SettingLayout* ConfigurationLayout::Find(UCHAR interfaceNumber, UCHAR alternateSetting) const {
    for (const SettingLayout& setting : m_settings) {
        if (setting.interfaceNumber == interfaceNumber && setting.alternateSetting == alternateSetting) {
            return &setting;
        }
    }
    return nullptr;
}

USBD_CONFIGURATION_HANDLE PipeTable::Activate(ConfigurationLayout layout) {
    // Deactivate runs first, so the pipes and handles of the earlier configuration are dropped
    // before the new layout goes in.
    Deactivate();
    m_layout = std::move(layout);
    m_configurationHandle = NewHandle();
    return m_configurationHandle;
}

void PipeTable::Deactivate() {
    m_layout.reset();
    m_configurationHandle = nullptr;
    m_interfacePipes.clear();
    m_pipes.clear();
}

const ConfigurationLayout* PipeTable::Layout(USBD_CONFIGURATION_HANDLE handle) const {
    // The null test keeps a null handle from matching m_configurationHandle after Deactivate has
    // cleared it.
    if (handle == nullptr || handle != m_configurationHandle || !m_layout.has_value()) {
        return nullptr;
    }
    return &*m_layout;
}

void PipeTable::OpenInterface(const SettingLayout& setting, USBD_INTERFACE_INFORMATION* information) {
    // operator[] creates an empty entry for an interface opened the first time; the old pipes are
    // erased from m_pipes so their handles stop resolving.
    std::vector<USBD_PIPE_HANDLE>& open = m_interfacePipes[setting.interfaceNumber];
    for (USBD_PIPE_HANDLE handle : open) {
        m_pipes.erase(handle);
    }
    open.clear();
    information->InterfaceNumber = setting.interfaceNumber;
    information->AlternateSetting = setting.alternateSetting;
    information->Class = setting.interfaceClass;
    information->SubClass = setting.interfaceSubClass;
    information->Protocol = setting.interfaceProtocol;
    // Each call gives the interface a new handle, even when the same setting is selected again.
    information->InterfaceHandle = NewHandle();
    information->NumberOfPipes = static_cast<ULONG>(setting.endpoints.size());
    for (std::size_t i = 0; i < setting.endpoints.size(); ++i) {
        const EndpointLayout& endpoint = setting.endpoints[i];
        USBD_PIPE_INFORMATION& pipe = information->Pipes[i];
        pipe.MaximumPacketSize = static_cast<USHORT>(UsbEndpointPayload(endpoint.maxPacketSize));
        pipe.EndpointAddress = endpoint.address;
        pipe.Interval = endpoint.interval;
        pipe.PipeType = static_cast<USBD_PIPE_TYPE>(endpoint.attributes & USB_ENDPOINT_TYPE_MASK);
        pipe.PipeHandle = NewHandle();
        // A MaximumTransferSize the caller filled in is kept; zero becomes 4096.
        if (pipe.MaximumTransferSize == 0) {
            pipe.MaximumTransferSize = USBD_DEFAULT_MAXIMUM_TRANSFER_SIZE;
        }
        m_pipes[pipe.PipeHandle] = endpoint;
        open.push_back(pipe.PipeHandle);
    }
}

std::optional<EndpointLayout> PipeTable::FindPipe(USBD_PIPE_HANDLE handle) const {
    auto found = m_pipes.find(handle);
    if (found == m_pipes.end()) {
        return std::nullopt;
    }
    return found->second;
}

std::vector<USBD_PIPE_HANDLE> PipeTable::InterfacePipes(UCHAR interfaceNumber) const {
    auto found = m_interfacePipes.find(interfaceNumber);
    return found != m_interfacePipes.end() ? found->second : std::vector<USBD_PIPE_HANDLE>{};
}

std::vector<USBD_PIPE_HANDLE> PipeTable::AllPipes() const {
    std::vector<USBD_PIPE_HANDLE> pipes;
    for (const auto& [handle, endpoint] : m_pipes) {
        pipes.push_back(handle);
    }
    return pipes;
}

// Handles are distinct tokens, never addresses, so a stale handle cannot reach freed memory.
PVOID PipeTable::NewHandle() {
    // Values step by 0x10 from 0x10000, so the first handle is 0x10010 and each call returns a
    // larger value than the one before.
    m_lastHandle += 0x10;
    return reinterpret_cast<PVOID>(m_lastHandle);
}

}  // namespace kv::usb
